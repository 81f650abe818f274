# Gives every EVERY-th document of a project (in the order the project lists
# them) nine pages and three chapters, through the headless backend (the page
# count straight in the database, which no command sets alone). Prints how
# many documents got chapters.
#   python3 record_chapters.py HEADLESS DATABASE PROJECT EVERY
import json, sqlite3, subprocess, sys

headless, database, project, every = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
proc = subprocess.Popen([headless], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def call(lines):
    for line in lines:
        proc.stdin.write(json.dumps(line) + '\n')
    proc.stdin.flush()
    return [json.loads(proc.stdout.readline()) for _ in lines]


docs = call([{'id': 0, 'cmd': 'list_documents', 'args': {'projectId': project}}])[0]['ok']
chosen = [d['id'] for d in docs[::every]]
with sqlite3.connect(database, timeout=60) as db:
    db.executemany('UPDATE source_documents SET page_count = 9 WHERE id = ?', [(i,) for i in chosen])
drafts = [{'name': name, 'startPage': s, 'endPage': e, 'sectionType': 'unassigned'}
          for name, s, e in (('总则', 1, 3), ('技术要求', 4, 6), ('附件', 7, 9))]
todo = chosen
for _ in range(5):
    replies = []
    for start in range(0, len(todo), 100):
        replies += call([{'id': i, 'cmd': 'save_section_drafts',
                          'args': {'sourceDocumentId': i, 'replaceExisting': True, 'drafts': drafts}}
                         for i in todo[start:start + 100]])
    # A call that waited past the database's busy time-out is sent again.
    todo = [r['id'] for r in replies if 'ok' not in r]
    if not todo:
        break
proc.stdin.close()
proc.wait()
print(len(chosen) - len(todo))
