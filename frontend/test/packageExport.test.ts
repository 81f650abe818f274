// Package export: names, the panel's derived lists, chapter cutting on real
// PDF files, and one export run against a scripted command client.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../src/api/invoke';
import type { ComputedPackage, ComputedPackageDocument, Discipline, Project, Subdiscipline } from '../src/api/records';
import {
  FileNameAllocator,
  packageFolderPath,
  parentFolder,
  RunFileNames,
  safePathSegment,
  sanitizeName,
} from '../src/export/names';
import { copyPageRange, extractPageRange, SourcePdfCache } from '../src/export/pdfCut';
import { loadPdfForCopy } from '../src/pdf/pdfCopy';
import { filterPackages, groupPackages, originGroups, packageTitle, pageLine } from '../src/views/packages/packageTree';
import { installStorage } from './support/memoryStorage';
import { openPdfInNode } from './support/pdfFixtures';

type Handler = (args: Record<string, unknown>) => unknown;
const handlers = new Map<string, Handler>();
const calls: { cmd: string; args: Record<string, unknown> }[] = [];

vi.mock('../src/api/invoke', () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const h = handlers.get(cmd);
    if (!h) throw new Error(`no handler for ${cmd}`);
    return h(args);
  }),
}));

// Every document the cutting parses, watched through a weak reference.
const parsed = vi.hoisted(() => [] as WeakRef<object>[]);
vi.mock('../src/pdf/pdfCopy', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/pdf/pdfCopy')>();
  return {
    ...real,
    loadPdfForCopy: async (bytes: Uint8Array) => {
      const doc = await real.loadPdfForCopy(bytes);
      parsed.push(new WeakRef(doc));
      return doc;
    },
  };
});

// A PDF whose pages each print their own number.
async function numberedPdf(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) doc.addPage([300, 300]).drawText(`Page ${i}`, { x: 40, y: 150, size: 20, font });
  return doc.save();
}

async function pageTexts(bytes: Uint8Array): Promise<string[]> {
  const pdf = await openPdfInNode(bytes);
  const out: string[] = [];
  for (let i = 1; i <= pdf.numPages; i++) {
    const content = await (await pdf.getPage(i)).getTextContent();
    out.push(content.items.map((it) => ('str' in it ? it.str : '')).join(''));
  }
  await pdf.destroy();
  return out;
}

const tmp = mkdtempSync(join(tmpdir(), 'qs-export-unit-'));
afterAll(() => rmSync(tmp, { recursive: true, force: true }));

describe('export names', () => {
  it.each([
    ['a<b>c:d"e|f?g*h', 'a_b_c_d_e_f_g_h', 'a_b_c_d_e_f_g_h'],
    ['  Elec:Power \u3000', 'Elec_Power', 'Elec_Power'],
    ['电气 / 高压', '电气 / 高压', '电气 _ 高压'],
    ['x\\y/z', 'x\\y/z', 'x_y_z'],
    ['   ', '', ''],
  ])('%j cleans to %j and, as a segment, %j', (input, name, segment) => {
    expect(sanitizeName(input)).toBe(name);
    expect(safePathSegment(input)).toBe(segment);
  });

  it.each([
    ['C:\\out\\a.zip', 'C:/out'],
    ['/home/u/zips/a.zip', '/home/u/zips'],
    ['/a.zip', ''],
    ['a.zip', ''],
  ])('parentFolder(%j) is %j', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  const disciplines: Discipline[] = [
    { id: 1, project_id: 1, name: 'Elec:Power', export_folder: null, sort_order: 0 },
    { id: 2, project_id: 1, name: '暖通', export_folder: 'HVAC|01', sort_order: 1 },
    { id: 3, project_id: 1, name: '弱电', export_folder: '', sort_order: 2 },
  ];
  const subs: Subdiscipline[] = [{ id: 7, discipline_id: 2, name: ' 冷源?', sort_order: 0 }];
  const pkg = (discipline_id: number, subdiscipline_id: number | null = null): ComputedPackage => ({
    id: subdiscipline_id ? `subdiscipline:${discipline_id}:${subdiscipline_id}` : `discipline:${discipline_id}`,
    kind: subdiscipline_id ? 'subdiscipline' : 'discipline',
    discipline_id,
    subdiscipline_id,
    label: 'x',
    document_count: 0,
  });
  it.each([
    [pkg(1), '/out/Elec_Power'],
    [pkg(2, 7), '/out/HVAC_01/冷源_'],
    [pkg(3), '/out/弱电'],
    [pkg(9), '/out/computed-package'],
    [pkg(2, 99), '/out/HVAC_01/computed-package'],
  ])('package folder of %j is %j', (p, folder) => {
    expect(packageFolderPath('/out', p, disciplines, subs)).toBe(folder);
  });

  // A folder name that stands for no folder of its own ("" after cleaning,
  // "." or "..") gives way to the next candidate: the package folder is
  // always strictly below the base folder.
  it.each([
    [{ export_folder: '.', name: '电气' }, '冷源', '/out/电气/冷源'],
    [{ export_folder: '   ', name: '电气' }, '冷源', '/out/电气/冷源'],
    [{ export_folder: '..', name: '电气' }, '冷源', '/out/电气/冷源'],
    [{ export_folder: ' .. ', name: ' . ' }, '冷源', '/out/computed-package/冷源'],
    [{ export_folder: '???', name: '电气' }, '冷源', '/out/___/冷源'],
    [{ export_folder: null, name: '..' }, '.', '/out/computed-package/computed-package'],
    [{ export_folder: 'A', name: 'B' }, '  ', '/out/A/computed-package'],
    [{ export_folder: 'A', name: 'B' }, '..', '/out/A/computed-package'],
    [{ export_folder: 'A', name: 'B' }, '...', '/out/A/...'],
  ])('a discipline %j with subdiscipline %j exports to %j', (d, subName, folder) => {
    const ds: Discipline[] = [{ id: 5, project_id: 1, sort_order: 0, ...d }];
    const ss: Subdiscipline[] = [{ id: 6, discipline_id: 5, name: subName, sort_order: 0 }];
    expect(packageFolderPath('/out', pkg(5, 6), ds, ss)).toBe(folder);
    expect(packageFolderPath('/out', pkg(5), ds, ss)).toBe(folder.slice(0, folder.lastIndexOf('/')));
  });

  it('places names per folder across a run, each source entry once per folder', () => {
    const run = new RunFileNames();
    const placed = [
      ['/o/shared', 'doc:1', 'X.pdf'],
      ['/o/shared', 'doc:2', 'X.pdf'],
      ['/o/shared', 'doc:1', 'X.pdf'],
      ['/o/other', 'doc:1', 'X.pdf'],
      ['/o/shared', 'doc:3', 'x.PDF'],
    ].map(([folder, key, name]) => run.place(folder!, key!, name!));
    expect(placed).toEqual([
      { name: 'X.pdf', first: true },
      { name: 'X (2).pdf', first: true },
      { name: 'X.pdf', first: false },
      { name: 'X.pdf', first: true },
      { name: 'x (3).PDF', first: true },
    ]);
    expect([...run.namesIn('/o/shared')]).toEqual(['X.pdf', 'X (2).pdf', 'x (3).PDF']);
    expect([...run.namesIn('/o/none')]).toEqual([]);
  });

  it('keeps colliding file names apart, letter case ignored', () => {
    const names = new FileNameAllocator();
    expect(
      ['a.pdf', 'a.pdf', 'A.PDF', 'a (2).pdf', 'readme', 'readme', 'x.tar.gz', 'x.tar.gz', '.env', '.env'].map((n) =>
        names.allocate(n),
      ),
    ).toEqual([
      'a.pdf',
      'a (2).pdf',
      'A (3).PDF',
      'a (2) (2).pdf',
      'readme',
      'readme (2)',
      'x.tar.gz',
      'x.tar (2).gz',
      '.env',
      '.env (2)',
    ]);
  });
});

describe('package panel lists', () => {
  const disciplines: Discipline[] = [{ id: 1, project_id: 1, name: '电气', export_folder: null, sort_order: 0 }];
  const subs: Subdiscipline[] = [{ id: 4, discipline_id: 1, name: '高压', sort_order: 0 }];
  const packages: ComputedPackage[] = [
    {
      id: 'subdiscipline:1:4',
      kind: 'subdiscipline',
      discipline_id: 1,
      subdiscipline_id: 4,
      label: '电气 / 高压',
      document_count: 2,
    },
    { id: 'discipline:5', kind: 'discipline', discipline_id: 5, subdiscipline_id: null, label: 'HVAC', document_count: 0 },
    {
      id: 'subdiscipline:1:6',
      kind: 'subdiscipline',
      discipline_id: 1,
      subdiscipline_id: 6,
      label: '电气 / 低压',
      document_count: 1,
    },
  ];

  it('searches the label, case-insensitively, blanks meaning no search', () => {
    expect(filterPackages(packages, '   ').map((p) => p.id)).toEqual(packages.map((p) => p.id));
    expect(filterPackages(packages, ' hv ').map((p) => p.id)).toEqual(['discipline:5']);
    expect(filterPackages(packages, '电气').map((p) => p.id)).toEqual(['subdiscipline:1:4', 'subdiscipline:1:6']);
    expect(filterPackages(packages, 'zzz')).toEqual([]);
  });

  it('groups by discipline in first-seen order, with fallback titles', () => {
    const groups = groupPackages(packages, disciplines);
    expect(groups.map((g) => [g.title, g.packages.map((p) => p.id)])).toEqual([
      ['电气', ['subdiscipline:1:4', 'subdiscipline:1:6']],
      ['专业 5', ['discipline:5']],
    ]);
    expect(packages.map((p) => packageTitle(p, disciplines, subs))).toEqual(['高压', '专业 5', '子专业 6']);
  });

  it('orders origin groups project, discipline, subdiscipline and labels pages', () => {
    const entry = (
      source_kind: ComputedPackageDocument['source_kind'],
      name: string,
      pages?: [number, number],
    ): ComputedPackageDocument => ({
      item_type: pages ? 'section' : 'document',
      source_document_id: 1,
      section_id: pages ? 1 : null,
      display_name: name,
      export_file_name: name,
      source_file_name: name,
      file_path: `/x/${name}`,
      source_kind,
      discipline_id: null,
      subdiscipline_id: null,
      start_page: pages?.[0] ?? null,
      end_page: pages?.[1] ?? null,
    });
    const entries = [entry('subdiscipline', 's'), entry('project', 'p1', [3, 5]), entry('project', 'p2')];
    expect(originGroups(entries).map((g) => [g.heading, g.entries.map((e) => e.display_name)])).toEqual([
      ['项目级来源', ['p1', 'p2']],
      ['子专业级来源', ['s']],
    ]);
    expect(entries.map(pageLine)).toEqual(['原始文档', 'p3-5', '原始文档']);
  });
});

describe('chapter cutting', () => {
  it('copies exactly the page range, in order', async () => {
    const source = await numberedPdf(10);
    expect(await pageTexts(await extractPageRange(source, 3, 5))).toEqual(['Page 3', 'Page 4', 'Page 5']);
    expect(await pageTexts(await extractPageRange(source, 10, 10))).toEqual(['Page 10']);
  });

  it('refuses pages past the end of the file, naming the file and its page count', async () => {
    const doc = await loadPdfForCopy(await numberedPdf(17));
    await expect(copyPageRange(doc, 27, 34, 'spec.pdf')).rejects.toThrow('章节页码超出文件页数: spec.pdf p27-34（共 17 页）');
    await expect(copyPageRange(doc, 17, 18, 'spec.pdf')).rejects.toThrow('章节页码超出文件页数: spec.pdf p17-18（共 17 页）');
    expect(await pageTexts(await copyPageRange(doc, 17, 17))).toEqual(['Page 17']);
  });

  it('refuses an encrypted source, naming the file', async () => {
    const plain = join(tmp, 'plain.pdf');
    const locked = join(tmp, 'locked.pdf');
    writeFileSync(plain, await numberedPdf(3));
    // Without object streams pdf-lib reads the structure; the page contents stay encrypted.
    execFileSync('qpdf', ['--object-streams=disable', '--encrypt', 'user', 'owner', '256', '--', plain, locked]);
    const doc = await loadPdfForCopy(readFileSync(locked));
    expect(doc.getPageCount()).toBe(3);
    await expect(copyPageRange(doc, 1, 2, 'locked.pdf')).rejects.toThrow('文件已加密，无法提取章节页面: locked.pdf');
  });

  it('reads and parses each source once, dropping the oldest past the budget', async () => {
    const bytes = await numberedPdf(4);
    const reads: string[] = [];
    const cache = new SourcePdfCache(async (path) => {
      reads.push(path);
      return bytes;
    }, bytes.byteLength * 2);
    const a = await cache.get('/a.pdf');
    expect(await cache.get('/a.pdf')).toBe(a);
    await cache.get('/b.pdf');
    await cache.get('/a.pdf');
    await cache.get('/c.pdf'); // over budget: b, the least recently used, goes
    await cache.get('/a.pdf');
    await cache.get('/b.pdf');
    expect(reads).toEqual(['/a.pdf', '/b.pdf', '/c.pdf', '/b.pdf']);
  });
});

describe('exportComputedPackage', () => {
  let stores: typeof import('./exportStores');
  const files = new Map<string, Uint8Array>();
  const written: [string, Uint8Array][] = [];
  // The files already in each export folder.
  const folders = new Map<string, string[]>();
  let confirms: boolean[];
  let saves: (string | null)[];

  const project: Project = { id: 1, name: 'P', description: null, created_at: '', updated_at: '', template_id: null };
  const pkg: ComputedPackage = {
    id: 'discipline:1',
    kind: 'discipline',
    discipline_id: 1,
    subdiscipline_id: null,
    label: 'Elec:Power',
    document_count: 0,
  };
  const entry = (file: string, exportName: string, pages?: [number, number]): ComputedPackageDocument => ({
    item_type: pages ? 'section' : 'document',
    source_document_id: 1,
    section_id: pages ? 1 : null,
    display_name: exportName,
    export_file_name: exportName,
    source_file_name: file.split('/').pop()!,
    file_path: file,
    source_kind: 'project',
    discipline_id: null,
    subdiscipline_id: null,
    start_page: pages?.[0] ?? null,
    end_page: pages?.[1] ?? null,
  });
  let entries: ComputedPackageDocument[];

  beforeEach(async () => {
    installStorage();
    vi.resetModules();
    stores = await import('./exportStores');
    handlers.clear();
    calls.length = 0;
    written.length = 0;
    folders.clear();
    confirms = [];
    saves = [];
    handlers.set('plugin:fs|read_file', ({ path }) => {
      const f = files.get(String(path));
      if (!f) throw new Error(`No such file or directory (os error 2): ${path}`);
      return f;
    });
    handlers.set('save_pdf_bytes', ({ filePath, data }) => void written.push([String(filePath), data as Uint8Array]));
    handlers.set('export_zip', () => null);
    handlers.set('list_folder_files', ({ folderPath }) => [...(folders.get(String(folderPath)) ?? [])]);
    handlers.set('trash_folder_files', ({ folderPath, names }) => {
      const left = folders.get(String(folderPath)) ?? [];
      folders.set(
        String(folderPath),
        left.filter((n) => !(names as string[]).includes(n)),
      );
    });
    handlers.set('list_computed_package_documents', () => entries);
    handlers.set('plugin:dialog|message', () => confirms.shift() ?? false);
    handlers.set('plugin:dialog|save', () => saves.shift() ?? null);
    stores.projectStore.selectProject(project);
    stores.disciplineStore.disciplines.value = [{ id: 1, project_id: 1, name: 'Elec:Power', export_folder: null, sort_order: 0 }];
    stores.settingsStore.updateSettings({ defaultExportDirectory: '/out', defaultZipDirectory: '', promptZipAfterExport: true });
    files.set('/src/spec.pdf', await numberedPdf(5));
    files.set('/src/b.docx', new Uint8Array([80, 75, 3, 4, 1, 2, 3]));
  });

  it('cuts every chapter of a source from one read, copies documents, keeps colliding names', async () => {
    entries = [
      entry('/src/spec.pdf', 'spec - Intro.pdf', [2, 3]),
      entry('/src/spec.pdf', 'spec - Intro.pdf', [4, 5]),
      entry('/src/b.docx', 'b.docx'),
    ];
    await stores.exportComputedPackage(pkg, { askZip: false });
    expect(calls.filter((c) => c.cmd === 'plugin:fs|read_file').map((c) => c.args.path)).toEqual([
      '/src/spec.pdf',
      '/src/b.docx',
    ]);
    expect(written.map(([p]) => p)).toEqual([
      '/out/Elec_Power/spec - Intro.pdf',
      '/out/Elec_Power/spec - Intro (2).pdf',
      '/out/Elec_Power/b.docx',
    ]);
    expect(written[0]![1]).toBeInstanceOf(Uint8Array);
    expect(await pageTexts(written[0]![1])).toEqual(['Page 2', 'Page 3']);
    expect(await pageTexts(written[1]![1])).toEqual(['Page 4', 'Page 5']);
    expect([...written[2]![1]]).toEqual([...files.get('/src/b.docx')!]);
  });

  it('asks the ZIP question after a single export and stores the chosen ZIP folder', async () => {
    entries = [entry('/src/b.docx', 'b.docx')];
    confirms = [true, true];
    saves = ['C:\\zips\\pkg.zip'];
    await stores.exportComputedPackage(pkg);
    await stores.exportComputedPackage(pkg);
    const saveCall = calls.find((c) => c.cmd === 'plugin:dialog|save')!;
    expect(saveCall.args.options).toEqual({
      defaultPath: '/out/Elec_Power.zip',
      filters: [{ name: 'ZIP', extensions: ['zip'] }],
    });
    expect(calls.filter((c) => c.cmd === 'export_zip').map((c) => c.args)).toEqual([
      { sourceDir: '/out/Elec_Power', zipPath: 'C:\\zips\\pkg.zip' },
      { sourceDir: '/out/Elec_Power', zipPath: 'C:/zips/Elec_Power.zip' },
    ]);
    expect(stores.settingsStore.settings.value.defaultZipDirectory).toBe('C:/zips');
  });

  it('asks nothing for an empty package or with the question turned off', async () => {
    entries = [];
    await stores.exportComputedPackage(pkg);
    entries = [entry('/src/b.docx', 'b.docx')];
    stores.settingsStore.updateSettings({ promptZipAfterExport: false });
    await stores.exportComputedPackage(pkg);
    expect(calls.filter((c) => c.cmd.startsWith('plugin:dialog') || c.cmd === 'export_zip')).toEqual([]);
  });

  // Whether anything still holds what a run read or parsed: the reads and
  // the parsed documents are watched through weak references, and the
  // engine collects at once.
  const collect = (() => {
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc') as () => void;
    return async (): Promise<void> => {
      await new Promise((r) => setImmediate(r));
      vi.mocked(invoke).mockClear();
      gc();
    };
  })();
  const watchRun = () => {
    const reads: WeakRef<ArrayBufferLike>[] = [];
    handlers.set('plugin:fs|read_file', ({ path }) => {
      const bytes = files.get(String(path))!.slice();
      reads.push(new WeakRef(bytes.buffer));
      return bytes;
    });
    parsed.length = 0;
    const watched = () => [...reads, ...parsed];
    return { count: () => [reads.length, parsed.length], held: () => watched().filter((r) => r.deref() !== undefined).length };
  };

  it('keeps no source bytes or parsed document once "全部导出" ends, or while the ZIP question of one export waits', async () => {
    entries = [entry('/src/spec.pdf', 'spec - A.pdf', [1, 2]), entry('/src/spec.pdf', 'spec - B.pdf', [3, 5])];
    stores.classificationStore.computedPackages.value = [pkg, { ...pkg, id: 'discipline:2', discipline_id: 2, label: '暖通' }];
    const all = watchRun();
    await stores.exportAllPackages(() => {});
    expect(written).toHaveLength(4);
    expect(all.count()).toEqual([1, 1]);
    await collect();
    expect(all.held()).toBe(0);

    const one = watchRun();
    let answer: (yes: boolean) => void = () => {};
    handlers.set('plugin:dialog|message', () => new Promise<boolean>((ok) => (answer = ok)));
    const run = stores.exportComputedPackage(pkg);
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'plugin:dialog|message')).toBe(true));
    await collect();
    expect(one.count()).toEqual([1, 1]);
    expect(one.held()).toBe(0);
    answer(false);
    await run;
  });

  it('asks once about files of the folder that the export will not write, and moves only those to the trash on a yes', async () => {
    entries = [entry('/src/b.docx', 'b.docx'), entry('/src/spec.pdf', 'spec - Intro.pdf', [2, 3])];
    folders.set('/out/Elec_Power', ['b.docx', 'old - A.pdf', 'old - B.pdf']);
    confirms = [false];
    await stores.exportComputedPackage(pkg, { askZip: false });
    const question = '导出目录中有 2 个不属于当前包的文件（/out/Elec_Power）。是否先将这些文件移到回收站再导出？';
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|message').map((c) => c.args.message)).toEqual([question]);
    expect(folders.get('/out/Elec_Power')).toEqual(['b.docx', 'old - A.pdf', 'old - B.pdf']);
    expect(written).toHaveLength(2);

    calls.length = 0;
    confirms = [true];
    await stores.exportComputedPackage(pkg, { askZip: false });
    expect(calls.filter((c) => c.cmd === 'trash_folder_files').map((c) => c.args)).toEqual([
      { folderPath: '/out/Elec_Power', names: ['old - A.pdf', 'old - B.pdf'] },
    ]);
    // The question comes before the first write.
    const order = calls.map((c) => c.cmd).filter((c) => c !== 'plugin:fs|read_file');
    expect(order.indexOf('trash_folder_files')).toBeLessThan(order.indexOf('save_pdf_bytes'));
    expect(folders.get('/out/Elec_Power')).toEqual(['b.docx']);

    // Nothing stale: no question.
    calls.length = 0;
    await stores.exportComputedPackage(pkg, { askZip: false });
    expect(calls.some((c) => c.cmd === 'plugin:dialog|message')).toBe(false);
  });

  it.each(['.', '   ', '..'])("keeps the base folder's own files on a yes for an export folder of %j", async (exportFolder) => {
    stores.disciplineStore.disciplines.value = [
      { id: 1, project_id: 1, name: exportFolder, export_folder: exportFolder, sort_order: 0 },
    ];
    entries = [entry('/src/b.docx', 'b.docx')];
    folders.set('/out', ['报告.docx', '照片.jpg', 'notes.txt']);
    folders.set('/out/computed-package', ['old.pdf']);
    confirms = [true];
    await stores.exportComputedPackage(pkg, { askZip: false });
    expect(calls.filter((c) => c.cmd === 'list_folder_files').map((c) => c.args.folderPath)).toEqual(['/out/computed-package']);
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|message').map((c) => c.args.message)).toEqual([
      '导出目录中有 1 个不属于当前包的文件（/out/computed-package）。是否先将这些文件移到回收站再导出？',
    ]);
    expect(calls.filter((c) => c.cmd === 'trash_folder_files').map((c) => c.args)).toEqual([
      { folderPath: '/out/computed-package', names: ['old.pdf'] },
    ]);
    expect(folders.get('/out')).toEqual(['报告.docx', '照片.jpg', 'notes.txt']);
    expect(written.map(([p]) => p)).toEqual(['/out/computed-package/b.docx']);
  });

  it('stops at a missing source, keeping what was written', async () => {
    entries = [
      entry('/src/b.docx', 'b.docx'),
      entry('/src/gone.pdf', 'gone - A.pdf', [1, 1]),
      entry('/src/spec.pdf', 'spec - B.pdf', [1, 1]),
    ];
    await expect(stores.exportComputedPackage(pkg)).rejects.toThrow('No such file or directory');
    expect(written.map(([p]) => p)).toEqual(['/out/Elec_Power/b.docx']);
    expect(calls.some((c) => c.cmd === 'plugin:dialog|message')).toBe(false);
  });
});

describe('openEntry', () => {
  it('selects a listed chapter, else opens the document from its first page', async () => {
    installStorage();
    vi.resetModules();
    const s = await import('./exportStores');
    const section = {
      id: 5,
      source_document_id: 2,
      name: 'Intro',
      start_page: 2,
      end_page: 3,
      section_type: 'unassigned',
      classification_level: 'project',
      discipline_id: null,
      subdiscipline_id: null,
      classification_status: 'manual_confirmed',
      classification_source: 'manual',
    } as const;
    s.sectionStore.sections.value = [section];
    const base = {
      source_document_id: 2,
      display_name: '',
      export_file_name: '',
      source_file_name: '',
      file_path: '',
      source_kind: 'project',
      discipline_id: null,
      subdiscipline_id: null,
    } as const;
    await s.openEntry({ ...base, item_type: 'section', section_id: 5, start_page: 2, end_page: 3 });
    expect(s.sectionStore.selectedSection.value).toBe(section);
    expect(s.documentStore.selectedDocumentRequest.value).toBe(0);
    for (const entry of [
      { ...base, item_type: 'section', section_id: 99, start_page: 1, end_page: 1 },
      { ...base, item_type: 'document', section_id: null, start_page: null, end_page: null },
    ] as const) {
      s.sectionStore.setSelectedSection(section);
      await s.openEntry(entry);
      expect(s.sectionStore.selectedSection.value).toBeNull();
      expect([s.documentStore.selectedDocumentId.value, s.documentStore.selectedDocumentSource.value]).toEqual([2, 'manual']);
    }
    expect(s.documentStore.selectedDocumentRequest.value).toBe(2);

    // Unsaved drafts of the open document: a no keeps the selection and the
    // open document as they are; a yes opens the entry.
    const questions: string[] = [];
    let answer = false;
    handlers.set('plugin:dialog|message', ({ message }) => (questions.push(String(message)), answer));
    const unregister = s.documentStore.setDraftsAtStake((id) => (id === 2 ? 3 : 0));
    s.sectionStore.setSelectedSection(null);
    await s.openEntry({ ...base, item_type: 'section', section_id: 5, start_page: 2, end_page: 3 });
    await s.openEntry({ ...base, item_type: 'document', section_id: null, start_page: null, end_page: null });
    const question = '当前文档有 3 个未保存的章节草稿，打开其他文档将丢弃这些草稿。是否继续？';
    expect(questions).toEqual([question, question]);
    expect(s.sectionStore.selectedSection.value).toBeNull();
    expect(s.documentStore.selectedDocumentRequest.value).toBe(2);
    answer = true;
    await s.openEntry({ ...base, item_type: 'section', section_id: 5, start_page: 2, end_page: 3 });
    expect(s.sectionStore.selectedSection.value).toBe(section);
    unregister();
    await s.openEntry({ ...base, item_type: 'document', section_id: null, start_page: null, end_page: null });
    expect(questions).toHaveLength(3);
    expect(s.documentStore.selectedDocumentRequest.value).toBe(3);
  });
});
