// Package export: names, the panel's derived lists, the checks before a
// chapter is cut, and export runs against a scripted command client whose
// backend cuts and copies files (the page never holds their bytes).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ComputedPackage, ComputedPackageDocument, Discipline, PdfFacts, Project, Subdiscipline } from '../src/api/records';
import {
  FileNameAllocator,
  packageFolderPath,
  parentFolder,
  RunFileNames,
  safePathSegment,
  sanitizeName,
} from '../src/export/names';
import { chapterRefusal } from '../src/export/pdfCut';
import { filterPackages, groupPackages, originGroups, packageTitle, pageLine } from '../src/views/packages/packageTree';
import { installStorage } from './support/memoryStorage';
import type { Script } from './support/scriptedInvoke';

const script = vi.hoisted((): Script => ({ handlers: new Map(), calls: [] }));
vi.mock('../src/api/invoke', async () => (await import('./support/scriptedInvoke')).scriptedInvoke(script));
const { handlers, calls } = script;

// The backend's table of unsafe names, shared with its own test.
const unsafeNames = JSON.parse(readFileSync(join(__dirname, '../../tests/data/unsafe_names.json'), 'utf8')) as [string, string][];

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

  it.each(unsafeNames)('%j cleans to %j as the backend cleans it', (input, cleaned) => {
    expect(safePathSegment(input)).toBe(cleaned);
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

  it('cuts a name the file systems would refuse (over 255 bytes) by whole characters, keeping its number and extension', () => {
    const bytes = (t: string) => new TextEncoder().encode(t).length;
    const long = `技术规格书 - 第三章 ${'投标人须知前附表'.repeat(12)}`;
    const names = new FileNameAllocator();
    const first = names.allocate(`${long}.pdf`);
    const second = names.allocate(`${long}.pdf`);
    const emoji = names.allocate(`${'😀'.repeat(70)}.pdf`);
    for (const n of [first, second, emoji]) expect(bytes(n)).toBeLessThanOrEqual(255);
    const kept = `技术规格书 - 第三章 ${'投标人须知前附表'.repeat(9)}`;
    expect([first, second]).toEqual([`${kept}投标.pdf`, `${kept}投 (2).pdf`]);
    expect(emoji).toBe(`${'😀'.repeat(62)}.pdf`);
    expect(names.allocate('short.pdf')).toBe('short.pdf');
    const ds: Discipline[] = [{ id: 5, project_id: 1, sort_order: 0, name: '电'.repeat(100), export_folder: null }];
    expect(packageFolderPath('/out', pkg(5), ds, [])).toBe(`/out/${'电'.repeat(85)}`);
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

describe('checks before a chapter is cut', () => {
  const facts = (page_count: number, encrypted = false, needs_password = false): PdfFacts => ({
    page_count,
    encrypted,
    needs_password,
  });
  it.each([
    ['pages within the file', facts(10), 3, 5, null],
    ['the last page alone', facts(10), 10, 10, null],
    ['an owner password only', facts(4, true), 1, 4, null],
    ['a user password', facts(0, true, true), 1, 1, '文件已加密，无法提取章节页面: spec.pdf'],
    ['a user password before the pages', facts(0, true, true), 0, 2, '文件已加密，无法提取章节页面: spec.pdf'],
  ])('%s', (_, f, start, end, refusal) => {
    expect(chapterRefusal(f, 'spec.pdf', start, end)).toBe(refusal);
  });

  // The backend's test of the cut reads the same table: both refuse each
  // range with the same text.
  const refused = JSON.parse(readFileSync(join(__dirname, '../../tests/data/chapter_refusals.json'), 'utf8')) as {
    file: string;
    pages: number;
    cases: [string, number, number, string][];
  };
  it.each(refused.cases)('%s is refused as the backend refuses it', (_, start, end, refusal) => {
    expect(chapterRefusal(facts(refused.pages), refused.file, start, end)).toBe(refusal);
  });
});

describe('exportComputedPackage', () => {
  let stores: typeof import('./exportStores');
  // The PDF sources the scripted backend knows, and the other readable files.
  const pdfs = new Map<string, PdfFacts>();
  const others = new Set<string>();
  // What the backend wrote, in order: a chapter cut or a whole copy.
  const written: string[] = [];
  // The files already in each export folder.
  const folders = new Map<string, string[]>();
  let confirms: boolean[];
  let saves: (string | null)[];
  const messages: string[] = [];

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
  const writes = () =>
    calls.filter((c) => c.cmd === 'extract_pdf_chapters' || (c.cmd === 'copy_document_file' && !c.args.checkOnly));

  beforeEach(async () => {
    installStorage();
    vi.resetModules();
    stores = await import('./exportStores');
    handlers.clear();
    calls.length = 0;
    written.length = 0;
    messages.length = 0;
    folders.clear();
    pdfs.clear();
    others.clear();
    confirms = [];
    saves = [];
    handlers.set('inspect_pdf', ({ filePath }) => {
      const f = pdfs.get(String(filePath));
      if (!f) throw new Error(others.has(String(filePath)) ? '不是 PDF 文件' : '文件不存在');
      return f;
    });
    handlers.set('extract_pdf_chapters', ({ sourcePath, chapters }) => {
      const f = pdfs.get(String(sourcePath));
      const name = String(sourcePath).split('/').pop();
      if (!f) throw new Error('文件不存在');
      if (f.needs_password) throw new Error(`文件已加密，无法提取章节页面: ${name}`);
      for (const { startPage, endPage, targetPath } of chapters as { startPage: number; endPage: number; targetPath: string }[]) {
        if (endPage > f.page_count)
          throw new Error(`章节页码超出文件页数: ${name} p${startPage}-${endPage}（共 ${f.page_count} 页）`);
        written.push(`${targetPath} = ${String(sourcePath)} p${startPage}-${endPage}`);
      }
      return null;
    });
    handlers.set('copy_document_file', ({ sourcePath, targetPath, checkOnly }) => {
      const path = String(sourcePath);
      if (!pdfs.has(path) && !others.has(path))
        throw new Error(`源文件无法读取: ${path.split('/').pop()}: No such file or directory`);
      if (!checkOnly) written.push(`${String(targetPath)} = ${path}`);
      return null;
    });
    handlers.set('export_zip', () => []);
    handlers.set('list_folder_files', ({ folderPath }) => [...(folders.get(String(folderPath)) ?? [])]);
    handlers.set('trash_folder_files', ({ folderPath, names }) => {
      const left = folders.get(String(folderPath)) ?? [];
      folders.set(
        String(folderPath),
        left.filter((n) => !(names as string[]).includes(n)),
      );
    });
    handlers.set('list_computed_package_documents', () => entries);
    handlers.set('plugin:dialog|message', ({ message, options }) => {
      if ((options as { kind?: string }).kind === 'confirm') return confirms.shift() ?? false;
      messages.push(String(message));
      return true;
    });
    handlers.set('plugin:dialog|save', () => saves.shift() ?? null);
    stores.projectStore.selectProject(project);
    stores.disciplineStore.disciplines.value = [{ id: 1, project_id: 1, name: 'Elec:Power', export_folder: null, sort_order: 0 }];
    stores.settingsStore.updateSettings({ defaultExportDirectory: '/out', defaultZipDirectory: '', promptZipAfterExport: true });
    pdfs.set('/src/spec.pdf', { page_count: 5, encrypted: false, needs_password: false });
    pdfs.set('/src/owner.pdf', { page_count: 3, encrypted: true, needs_password: false });
    pdfs.set('/src/V4.pdf', { page_count: 0, encrypted: true, needs_password: true });
    others.add('/src/b.docx');
  });

  it('cuts chapters and copies documents in the backend, each source checked once, keeping colliding names', async () => {
    entries = [
      entry('/src/spec.pdf', 'spec - Intro.pdf', [2, 3]),
      entry('/src/spec.pdf', 'spec - Intro.pdf', [4, 5]),
      entry('/src/b.docx', 'b.docx'),
      entry('/src/owner.pdf', 'owner - A.pdf', [1, 3]),
      entry('/src/spec.pdf', 'spec.pdf'),
    ];
    await stores.exportComputedPackage(pkg, { askZip: false });
    expect(written).toEqual([
      '/out/Elec_Power/spec - Intro.pdf = /src/spec.pdf p2-3',
      '/out/Elec_Power/spec - Intro (2).pdf = /src/spec.pdf p4-5',
      '/out/Elec_Power/b.docx = /src/b.docx',
      '/out/Elec_Power/owner - A.pdf = /src/owner.pdf p1-3',
      '/out/Elec_Power/spec.pdf = /src/spec.pdf',
    ]);
    expect(calls.filter((c) => c.cmd === 'inspect_pdf').map((c) => c.args.filePath)).toEqual(['/src/spec.pdf', '/src/owner.pdf']);
    // The consecutive chapters of a source go in one call, in their order.
    expect(calls.filter((c) => c.cmd === 'extract_pdf_chapters').map((c) => c.args)).toEqual([
      {
        sourcePath: '/src/spec.pdf',
        chapters: [
          { startPage: 2, endPage: 3, targetPath: '/out/Elec_Power/spec - Intro.pdf' },
          { startPage: 4, endPage: 5, targetPath: '/out/Elec_Power/spec - Intro (2).pdf' },
        ],
      },
      { sourcePath: '/src/owner.pdf', chapters: [{ startPage: 1, endPage: 3, targetPath: '/out/Elec_Power/owner - A.pdf' }] },
    ]);
    // No bytes pass through the page.
    expect(calls.some((c) => c.cmd === 'plugin:fs|read_file' || c.cmd === 'save_pdf_bytes')).toBe(false);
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
    expect(calls.indexOf(calls.find((c) => c.cmd === 'trash_folder_files')!)).toBeLessThan(calls.indexOf(writes()[0]!));
    expect(folders.get('/out/Elec_Power')).toEqual(['b.docx']);

    // Nothing stale: no question.
    calls.length = 0;
    await stores.exportComputedPackage(pkg, { askZip: false });
    expect(calls.some((c) => c.cmd === 'plugin:dialog|message')).toBe(false);
  });

  describe('a package with a refused entry writes nothing, and asks nothing', () => {
    it.each([
      ['a source that needs a user password', entry('/src/V4.pdf', 'V4 - A.pdf', [1, 1]), '文件已加密，无法提取章节页面: V4.pdf'],
      [
        'a chapter past the end of its file',
        entry('/src/spec.pdf', 'spec - Z.pdf', [5, 6]),
        '章节页码超出文件页数: spec.pdf p5-6（共 5 页）',
      ],
      ['a missing source of a chapter', entry('/src/gone.pdf', 'gone - A.pdf', [1, 1]), 'gone.pdf: 文件不存在'],
      ['a source that is no PDF', entry('/src/b.docx', 'b - A.pdf', [1, 1]), 'b.docx: 不是 PDF 文件'],
      ['a missing whole document', entry('/src/gone.dwg', 'gone.dwg'), '源文件无法读取: gone.dwg: No such file or directory'],
    ])('%s', async (_, refused, text) => {
      entries = [entry('/src/spec.pdf', 'spec - A.pdf', [1, 2]), refused, entry('/src/b.docx', 'b.docx')];
      folders.set('/out/Elec_Power', ['old.pdf']);
      await stores.exportCurrentPackage(pkg, () => {});
      expect(messages).toEqual([`导出失败: ${text}`]);
      expect(writes()).toEqual([]);
      expect(calls.some((c) => c.cmd === 'trash_folder_files' || c.cmd === 'list_folder_files')).toBe(false);
    });

    it('in "全部导出", a refused entry of a later package keeps the earlier packages unwritten too', async () => {
      const second = { ...pkg, id: 'discipline:2', discipline_id: 2, label: '暖通' };
      stores.classificationStore.computedPackages.value = [pkg, second];
      handlers.set('list_computed_package_documents', ({ disciplineId }) =>
        disciplineId === 2 ? [entry('/src/V4.pdf', 'V4 - A.pdf', [1, 1])] : [entry('/src/spec.pdf', 'spec - A.pdf', [1, 2])],
      );
      await stores.exportAllPackages(() => {});
      expect(messages).toEqual(['全部导出失败: 文件已加密，无法提取章节页面: V4.pdf']);
      expect(writes()).toEqual([]);
    });
  });

  it('reports a cut the backend refuses during the run, keeping what was written', async () => {
    entries = [entry('/src/b.docx', 'b.docx'), entry('/src/spec.pdf', 'spec - A.pdf', [1, 1])];
    // The source changed between the check and the cut.
    handlers.set('extract_pdf_chapters', ({ sourcePath }) => {
      throw new Error(`文件已加密，无法提取章节页面: ${String(sourcePath).split('/').pop()}`);
    });
    await stores.exportCurrentPackage(pkg, () => {});
    expect(messages).toEqual(['导出失败: 文件已加密，无法提取章节页面: spec.pdf']);
    expect(written).toEqual(['/out/Elec_Power/b.docx = /src/b.docx']);
  });

  it('keeps the order of the writes around a document between chapters of one source and stops at a failed chapter', async () => {
    entries = [
      entry('/src/spec.pdf', 'spec - A.pdf', [1, 1]),
      entry('/src/b.docx', 'b.docx'),
      entry('/src/spec.pdf', 'spec - B.pdf', [2, 2]),
      entry('/src/spec.pdf', 'spec - C.pdf', [3, 3]),
      entry('/src/b.docx', 'b - again.docx'),
    ];
    // The source became shorter between the check and the cut.
    pdfs.set('/src/spec.pdf', { page_count: 5, encrypted: false, needs_password: false });
    const check = handlers.get('inspect_pdf')!;
    handlers.set('inspect_pdf', (args) => {
      const facts = check(args);
      pdfs.set('/src/spec.pdf', { page_count: 2, encrypted: false, needs_password: false });
      return facts;
    });
    await stores.exportCurrentPackage(pkg, () => {});
    expect(messages).toEqual(['导出失败: 章节页码超出文件页数: spec.pdf p3-3（共 2 页）']);
    expect(calls.filter((c) => c.cmd === 'extract_pdf_chapters').map((c) => (c.args.chapters as unknown[]).length)).toEqual([
      1, 2,
    ]);
    expect(written).toEqual([
      '/out/Elec_Power/spec - A.pdf = /src/spec.pdf p1-1',
      '/out/Elec_Power/b.docx = /src/b.docx',
      '/out/Elec_Power/spec - B.pdf = /src/spec.pdf p2-2',
    ]);
  });

  describe('the watch of a run', () => {
    const watching = () => {
      const log: string[] = [];
      return {
        log,
        watch: {
          progress: (p: { done: number; total: number; packageLabel: string } | null) =>
            log.push(p ? `${p.done}/${p.total} ${p.packageLabel}` : 'end'),
          finished: (r: { folder: string; files: number }) => log.push(`done ${r.files} in ${r.folder}`),
        },
      };
    };

    it('"全部导出" counts the files of every package as they are written, then reports the base folder', async () => {
      const second = { ...pkg, id: 'discipline:2', discipline_id: 2, label: '暖通' };
      stores.classificationStore.computedPackages.value = [pkg, second];
      handlers.set('list_computed_package_documents', ({ disciplineId }) =>
        disciplineId === 2
          ? [entry('/src/b.docx', 'b.docx')]
          : [
              entry('/src/spec.pdf', 'spec - A.pdf', [1, 2]),
              entry('/src/spec.pdf', 'spec - B.pdf', [3, 4]),
              entry('/src/b.docx', 'b.docx'),
            ],
      );
      const { log, watch } = watching();
      await stores.exportAllPackages(() => {}, watch);
      expect(log).toEqual([
        '0/4 Elec:Power',
        '2/4 Elec:Power',
        '3/4 Elec:Power',
        '3/4 暖通',
        '4/4 暖通',
        'end',
        'done 4 in /out',
      ]);
      expect(messages).toEqual([]);
    });

    it('"当前导出" reports its package folder after the ZIP; a failure ends the line and reports nothing', async () => {
      entries = [entry('/src/b.docx', 'b.docx')];
      confirms = [true];
      saves = ['/zips/p.zip'];
      let { log, watch } = watching();
      await stores.exportCurrentPackage(pkg, () => {}, watch);
      expect(log).toEqual(['0/1 Elec:Power', '1/1 Elec:Power', 'end', 'done 1 in /out/Elec_Power']);
      expect(calls.filter((c) => c.cmd === 'export_zip')).toHaveLength(1);

      entries = [entry('/src/b.docx', 'b.docx'), entry('/src/spec.pdf', 'spec - A.pdf', [1, 1])];
      handlers.set('extract_pdf_chapters', () => {
        throw new Error('写入文件失败');
      });
      ({ log, watch } = watching());
      await stores.exportCurrentPackage(pkg, () => {}, watch);
      expect(log).toEqual(['0/2 Elec:Power', '1/2 Elec:Power', 'end']);
      expect(messages).toEqual(['导出失败: 写入文件失败']);
    });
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
    expect(written).toEqual(['/out/computed-package/b.docx = /src/b.docx']);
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
