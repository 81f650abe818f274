# Records COUNT documents of a project through the headless backend, a few
# hundred calls in flight at a time (thousands of writers at once can wait
# past the database's busy time-out on a loaded machine; a call that did is
# sent again); their files are FOLDER/docN.pdf. Prints how many were recorded.
#   python3 record_documents.py HEADLESS PROJECT FOLDER COUNT
import json, subprocess, sys

headless, project, folder, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
proc = subprocess.Popen([headless], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
todo = list(range(1, count + 1))
recorded = 0
for _ in range(5):
    failed = []
    for start in range(0, len(todo), 250):
        batch = todo[start:start + 250]
        for i in batch:
            proc.stdin.write(json.dumps({'id': i, 'cmd': 'import_pdf', 'args': {
                'projectId': project, 'filePath': f'{folder}/doc{i}.pdf', 'fileName': f'doc{i}.pdf', 'pageCount': 1,
                'fileSize': 9, 'md5': f'{i:032x}'}}) + '\n')
        proc.stdin.flush()
        for _ in batch:
            reply = json.loads(proc.stdout.readline())
            if 'ok' in reply:
                recorded += 1
            else:
                failed.append(reply['id'])
                print(f"document {reply['id']}: {reply.get('err')}", file=sys.stderr)
    todo = failed
    if not todo:
        break
proc.stdin.close()
proc.wait()
print(recorded)
