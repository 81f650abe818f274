// The import flow against a scripted command client and dialogs. The
// scripted backend reads the facts of a file from its bytes: "%PDF" files
// give the page count they name ("pages=5"), a "locked" one needs a user
// password, anything else is refused as a PDF.
import { createHash } from 'node:crypto';
import { effect } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project, SourceDocument } from '../src/api/records';
import { installStorage } from './support/memoryStorage';
import type { Script } from './support/scriptedInvoke';

const script = vi.hoisted((): Script => ({ handlers: new Map(), calls: [] }));
vi.mock('../src/api/invoke', async () => (await import('./support/scriptedInvoke')).scriptedInvoke(script));
const { handlers, calls } = script;

const project = (id: number): Project => ({
  id,
  name: `项目${id}`,
  description: null,
  created_at: '2026-01-01T00:00:00Z',
  updated_at: '2026-01-01T00:00:00Z',
  template_id: null,
});

let nextId = 1;
const importedDoc = (a: Record<string, unknown>): SourceDocument => ({
  id: nextId++,
  project_id: a.projectId as number,
  file_path: a.filePath as string,
  file_name: a.fileName as string,
  page_count: a.pageCount as number,
  file_size: a.fileSize as number,
  md5: a.md5 as string,
  imported_at: '2026-01-01T00:00:00Z',
  document_type: 'unassigned',
  classification_level: 'unclassified',
  discipline_id: null,
  subdiscipline_id: null,
  classification_status: 'unclassified',
  classification_source: 'auto',
  matched_rule_id: null,
});

const md5 = (b: Uint8Array): string => createHash('md5').update(b).digest('hex');

// Files by path; a path missing here fails to read with the platform's text.
const files = new Map<string, Uint8Array>();
const messages: string[] = [];
let confirmAnswers: boolean[] = [];
let openAnswer: unknown = null;

async function fresh() {
  vi.resetModules();
  handlers.clear();
  calls.length = 0;
  messages.length = 0;
  files.clear();
  confirmAnswers = [];
  installStorage();
  handlers.set('read_file_facts', (a) => {
    const f = files.get(a.filePath as string);
    if (!f) throw new Error('文件不存在');
    const text = new TextDecoder().decode(f);
    const isPdf = text.startsWith('%PDF');
    if (a.countPages && !isPdf) throw new Error('不是 PDF 文件');
    const locked = text.includes('locked');
    const pages = /pages=(\d+)/.exec(text);
    return {
      file_size: f.byteLength,
      md5: md5(f),
      page_count: a.countPages && pages ? Number(pages[1]) : null,
      encrypted: locked,
      needs_password: locked,
    };
  });
  handlers.set('plugin:dialog|open', () => openAnswer);
  handlers.set('plugin:dialog|message', (a) => {
    const kind = (a.options as { kind?: string }).kind;
    if (kind === 'confirm') return confirmAnswers.shift() ?? false;
    messages.push(a.message as string);
    return true;
  });
  handlers.set('check_duplicate_md5', () => null);
  handlers.set('import_pdf', importedDoc);
  // A batch is stored whole or not at all, each file as import_pdf would.
  handlers.set('import_pdfs', (a) => {
    const one = handlers.get('import_pdf')!;
    return (a.documents as Record<string, unknown>[]).map((d) => one({ projectId: a.projectId, ...d }));
  });
  handlers.set('check_file_exists', () => true);
  handlers.set('check_files_exist', (a) => (a.filePaths as string[]).map(() => true));
  const [run, docs, projects] = await Promise.all([
    import('../src/import/importRun'),
    import('../src/stores/documentStore'),
    import('../src/stores/projectStore'),
  ]);
  projects.projectStore.selectProject(project(1));
  return { ...run, ...docs, ...projects };
}

let M: Awaited<ReturnType<typeof fresh>>;
const bytesOf = (text: string): Uint8Array => new TextEncoder().encode(text);
const pdf5 = bytesOf('%PDF-1.7 pages=5');
const ownerLocked = bytesOf('%PDF-1.7 pages=5 owner password');
const userLocked = bytesOf('%PDF-1.7 locked');

beforeEach(async () => {
  M = await fresh();
});

const run = () => {
  const log: string[] = [];
  return {
    log,
    hooks: { setImporting: (on: boolean) => log.push(`importing ${on}`), setProgress: (t: string) => log.push(`progress ${t}`) },
  };
};
// The files sent to be recorded, one by one or in batches, in order.
const importCalls = () =>
  calls.flatMap((c) =>
    c.cmd === 'import_pdf'
      ? [c.args]
      : c.cmd === 'import_pdfs'
        ? (c.args.documents as Record<string, unknown>[]).map((d) => ({ projectId: c.args.projectId, ...d }))
        : [],
  );

describe('importing one file', () => {
  it.each([
    ['a PDF', '/home/u/标书/a.pdf', () => pdf5, 'a.pdf', 5],
    ['an owner-password PDF', '/home/u/locked.PDF', () => ownerLocked, 'locked.PDF', 5],
    ['a user-password PDF whose pages cannot be counted', '/home/u/secret.pdf', () => userLocked, 'secret.pdf', 0],
    ['a Word file, never read as a PDF', 'C:\\docs\\b.docx', () => bytesOf('not a pdf'), 'b.docx', 0],
    ['a path ending in a separator', '/home/u/dir/', () => new Uint8Array([1, 2, 3]), 'unknown', 0],
  ])('%s', async (_, path, bytes, name, pages) => {
    files.set(path, bytes());
    expect(await M.importOneFile(path, 1)).toBe('imported');
    expect(importCalls()).toEqual([
      { projectId: 1, filePath: path, fileName: name, pageCount: pages, fileSize: bytes().byteLength, md5: md5(bytes()) },
    ]);
    expect(M.documentStore.documents.value.map((d) => [d.file_name, d.file_type])).toEqual([
      [name, name.toLowerCase().endsWith('.pdf') ? 'pdf' : name === 'b.docx' ? 'word' : 'other'],
    ]);
    // The backend reads the file; the page counts pages only of a PDF.
    expect(calls.filter((c) => c.cmd === 'read_file_facts').map((c) => c.args)).toEqual([
      { filePath: path, countPages: name.toLowerCase().endsWith('.pdf') },
    ]);
    expect(calls.some((c) => c.cmd === 'plugin:fs|read_file')).toBe(false);
  });

  it('fails on a file the backend refuses, importing nothing', async () => {
    files.set('/home/u/broken.pdf', bytesOf('this is no PDF at all'));
    await expect(M.importOneFile('/home/u/broken.pdf', 1)).rejects.toThrow('不是 PDF 文件');
    expect(importCalls()).toEqual([]);
  });

  it('skips a duplicate on no, and relinks the existing document on yes', async () => {
    files.set('/new/place/a.pdf', pdf5);
    const existing = {
      ...importedDoc({ projectId: 1, filePath: '/old/a.pdf', fileName: '旧名.pdf', pageCount: 5, fileSize: 1, md5: md5(pdf5) }),
    };
    handlers.set('list_documents', () => [existing]);
    await M.documentStore.loadDocuments(1);
    handlers.set('check_duplicate_md5', (a) => (a.md5 === existing.md5 && a.projectId === 1 ? existing : null));
    handlers.set('relink_document', () => null);
    handlers.set('check_files_exist', (a) => (a.filePaths as string[]).map((p) => p !== '/old/a.pdf'));

    confirmAnswers = [false];
    expect(await M.importOneFile('/new/place/a.pdf', 1)).toBe('skipped');
    const confirms = calls.filter((c) => c.cmd === 'plugin:dialog|message');
    expect(confirms.map((c) => c.args.message)).toEqual(['该文件已导入: 旧名.pdf\n是否重新关联？']);
    expect(calls.some((c) => c.cmd === 'relink_document')).toBe(false);

    confirmAnswers = [true];
    expect(await M.importOneFile('/new/place/a.pdf', 1)).toBe('relinked');
    expect(calls.filter((c) => c.cmd === 'relink_document').map((c) => c.args)).toEqual([
      { id: existing.id, newFilePath: '/new/place/a.pdf' },
    ]);
    // The files were checked again, with the new path.
    expect(calls.at(-1)).toEqual({ cmd: 'check_files_exist', args: { filePaths: ['/new/place/a.pdf'] } });
    expect(M.documentStore.documents.value.map((d) => d.file_path)).toEqual(['/new/place/a.pdf']);
    expect(importCalls()).toEqual([]);
    expect(messages).toEqual([]);
  });
});

describe('import runs', () => {
  it('imports chosen files in order and ends at the first failure', async () => {
    const paths = ['/h/1.pdf', '/h/2.md', '/h/3.pdf', '/h/4.pdf', '/h/5.pdf'];
    for (const p of paths) files.set(p, p.endsWith('.md') ? bytesOf('# x') : pdf5);
    files.delete('/h/3.pdf');
    openAnswer = paths;
    const r = run();
    await M.importFiles(project(1), r.hooks);
    expect(r.log).toEqual([
      'importing true',
      'progress 1/5 · 1.pdf',
      'progress 2/5 · 2.md',
      'progress 3/5 · 3.pdf',
      'importing false',
      'progress ',
    ]);
    expect(importCalls().map((a) => a.filePath)).toEqual(['/h/1.pdf', '/h/2.md']);
    expect(messages).toEqual(['导入失败: 3.pdf: 文件不存在（其余 2 个文件未导入）']);
    // The files are read ahead of the one being recorded, in their order; a
    // file after the failing one may have been read, never recorded.
    expect(calls.filter((c) => c.cmd === 'read_file_facts').map((c) => c.args.filePath)).toEqual(paths);
    const dialog = calls.find((c) => c.cmd === 'plugin:dialog|open')!.args.options as Record<string, unknown>;
    expect(dialog).toEqual({
      multiple: true,
      filters: [
        {
          name: '支持的文档格式',
          extensions: ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'csv', 'ppt', 'pptx', 'dwg', 'md', 'markdown'],
        },
      ],
    });
  });

  it('does nothing when the dialog is cancelled, and takes a single answer as a list of one', async () => {
    openAnswer = null;
    const r = run();
    await M.importFiles(project(1), r.hooks);
    expect(r.log).toEqual([]);
    openAnswer = '/h/only.pdf';
    files.set('/h/only.pdf', pdf5);
    await M.importFiles(project(1), r.hooks);
    expect(importCalls().map((a) => a.fileName)).toEqual(['only.pdf']);
  });

  it('imports a folder by relative path, and reports an empty or refused listing', async () => {
    openAnswer = '/h/tender';
    handlers.set('list_pdfs_in_folder', () => ({
      files: [
        { path: '/h/tender/a/x.pdf', name: 'x.pdf', relative_path: 'a/x.pdf', size: 1 },
        { path: '/h/tender/b.pdf', name: 'b.pdf', relative_path: 'b.pdf', size: 1 },
      ],
      skipped: [],
    }));
    files.set('/h/tender/a/x.pdf', pdf5);
    files.set('/h/tender/b.pdf', userLocked);
    const r = run();
    await M.importFolder(project(1), r.hooks);
    expect(calls.find((c) => c.cmd === 'list_pdfs_in_folder')!.args).toEqual({ folderPath: '/h/tender' });
    expect(r.log).toEqual(['importing true', 'progress 1/2 · a/x.pdf', 'progress 2/2 · b.pdf', 'importing false', 'progress ']);
    expect(importCalls().map((a) => a.fileName)).toEqual(['x.pdf', 'b.pdf']);
    expect(messages).toEqual([]);

    handlers.set('list_pdfs_in_folder', () => ({ files: [], skipped: [] }));
    await M.importFolder(project(1), run().hooks);
    handlers.set('list_pdfs_in_folder', () => {
      throw new Error('路径不是文件夹');
    });
    await M.importFolder(project(1), run().hooks);
    expect(messages).toEqual(['该文件夹中没有支持的文档', '导入失败: 路径不是文件夹']);
    expect(importCalls()).toHaveLength(2);
  });

  it('names the links the scan passed over in one message after the run, and stores shown names of carried paths', async () => {
    openAnswer = '/h/tender';
    // A GBK name as the backend carries it: each byte of it escaped.
    const gbk = '/h/tender/\u0000C4\u0000E3\u0000BA\u0000C3.pdf';
    handlers.set('list_pdfs_in_folder', () => ({
      files: [{ path: gbk, name: '你好.pdf', relative_path: '你好.pdf', size: 1 }],
      skipped: [
        { relative_path: 'sub/up', reason: 'loop' },
        { relative_path: 'dead.pdf', reason: 'dangling' },
      ],
    }));
    files.set(gbk, pdf5);
    await M.importFolder(project(1), run().hooks);
    expect(importCalls().map((a) => [a.filePath, a.fileName])).toEqual([[gbk, '你好.pdf']]);
    expect(messages).toEqual(['扫描文件夹时跳过了 2 个链接:\n循环链接: sub/up\n目标不存在的链接: dead.pdf']);
  });

  it('ends a folder run at the first refused file, naming it and how many files were not attempted', async () => {
    openAnswer = '/h/tender';
    const listed = ['a.pdf', 'sub/损坏.pdf', 'c.pdf', 'd.pdf'];
    handlers.set('list_pdfs_in_folder', () => ({
      files: listed.map((rel) => ({ path: `/h/tender/${rel}`, name: rel.split('/').pop(), relative_path: rel, size: 1 })),
      skipped: [],
    }));
    for (const rel of listed) files.set(`/h/tender/${rel}`, bytesOf(`%PDF-1.4 pages=2 ${rel}`));
    files.set('/h/tender/sub/损坏.pdf', bytesOf('<html>not a pdf</html>'));
    const r = run();
    await M.importFolder(project(1), r.hooks);
    expect(importCalls().map((a) => [a.fileName, a.pageCount])).toEqual([['a.pdf', 2]]);
    expect(messages).toEqual(['导入失败: 损坏.pdf: 不是 PDF 文件（其余 2 个文件未导入）']);
    expect(r.log.slice(-3)).toEqual(['progress 2/4 · sub/损坏.pdf', 'importing false', 'progress ']);

    // The last file failing leaves none unattempted: the count is not said.
    messages.length = 0;
    handlers.set('check_duplicate_md5', () => null);
    files.set('/h/tender/sub/损坏.pdf', bytesOf('%PDF-1.4 pages=1'));
    handlers.set('import_pdf', (a) => {
      if (a.fileName === 'd.pdf') throw new Error('数据库已锁定');
      return importedDoc(a);
    });
    await M.importFolder(project(1), run().hooks);
    expect(messages).toEqual(['导入失败: d.pdf: 数据库已锁定']);
  });

  describe('rows reach the list in batches', () => {
    afterEach(() => vi.useRealTimers());

    // The list as it was each time it changed.
    const watchList = () => {
      const seen: string[][] = [];
      const stop = effect(() => {
        seen.push(M.documentStore.documents.value.map((d) => d.file_name));
      });
      return { seen, stop };
    };

    it('the first row at once, the rest at most every 250 ms, every row once and in order, all in at the end', async () => {
      vi.useFakeTimers();
      const names = Array.from({ length: 12 }, (_, i) => `${String(i).padStart(2, '0')}.md`);
      for (const n of names) files.set(`/h/${n}`, new TextEncoder().encode(`# ${n}`));
      openAnswer = names.map((n) => `/h/${n}`);
      // Time passes only while the seventh file is read.
      const readFacts = handlers.get('read_file_facts')!;
      handlers.set('read_file_facts', (a) => {
        if (a.filePath === '/h/06.md') vi.advanceTimersByTime(250);
        return readFacts(a);
      });
      const { seen, stop } = watchList();
      await M.importFiles(project(1), run().hooks);
      stop();
      // Empty, the first row alone, then growing prefixes in few steps (the
      // rows wait for their batch to be recorded and for the list's turn).
      expect(seen.slice(0, 2)).toEqual([[], names.slice(0, 1)]);
      expect(seen.at(-1)).toEqual(names);
      expect(seen.length).toBeLessThanOrEqual(4);
      seen.forEach((rows, i) => {
        expect(rows).toEqual(names.slice(0, rows.length));
        if (i > 0) expect(rows.length).toBeGreaterThan(seen[i - 1]!.length);
      });
    });

    it('a relink reaches a row still waiting, and a run that fails still puts in the rows it imported', async () => {
      vi.useFakeTimers();
      const text = (t: string) => new TextEncoder().encode(t);
      files.set('/h/1.md', text('one'));
      files.set('/h/2.md', text('two'));
      files.set('/h/3.md', text('three'));
      files.set('/h/4.md', text('two'));
      openAnswer = ['/h/1.md', '/h/2.md', '/h/3.md', '/h/4.md', '/h/5.md'];
      // 4.md has 2.md's bytes and is relinked to its row; 5.md cannot be read.
      const stored: SourceDocument[] = [];
      handlers.set('import_pdf', (a) => {
        const d = importedDoc(a);
        stored.push(d);
        return d;
      });
      handlers.set('check_duplicate_md5', (a) => stored.find((d) => d.md5 === a.md5) ?? null);
      handlers.set('relink_document', () => null);
      confirmAnswers = [true];
      const { seen, stop } = watchList();
      await M.importFiles(project(1), run().hooks);
      stop();
      // In at once, in with the relink (which then changes 2.md's row).
      expect(seen).toEqual([[], ['1.md'], ['1.md', '2.md', '3.md'], ['1.md', '2.md', '3.md']]);
      expect(M.documentStore.documents.value.map((d) => d.file_path)).toEqual(['/h/1.md', '/h/4.md', '/h/3.md']);
      expect(messages).toEqual(['导入失败: 5.md: 文件不存在']);
    });
  });

  it('keeps importing into its own project but adds no rows once another project is current', async () => {
    const paths = ['/h/1.pdf', '/h/2.pdf', '/h/3.pdf'];
    for (const p of paths) files.set(p, new Uint8Array([...pdf5, p.charCodeAt(3)]));
    openAnswer = paths;
    handlers.set('import_pdf', (a) => {
      // The user switches to project 2 while the second file is recorded.
      if (a.filePath === '/h/2.pdf') M.projectStore.selectProject(project(2));
      return importedDoc(a);
    });
    await M.importFiles(project(1), run().hooks);
    expect(importCalls().map((a) => a.projectId)).toEqual([1, 1, 1]);
    expect(M.documentStore.documents.value.map((d) => d.file_path)).toEqual(['/h/1.pdf']);
  });

  it('does not add a record twice when a reload already carries it', async () => {
    files.set('/h/1.pdf', pdf5);
    handlers.set('import_pdf', (a) => {
      const d = importedDoc(a);
      // A reload of the project answers first, with the new record in it.
      M.documentStore.documents.value = [d];
      return d;
    });
    await M.importOneFile('/h/1.pdf', 1);
    expect(M.documentStore.documents.value).toHaveLength(1);
  });
});
