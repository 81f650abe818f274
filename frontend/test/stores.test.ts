// The stores against a scripted command client: each command answers through
// a handler the test sets, or through a deferred answer the test settles.
import { effect } from '@preact/signals';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ComputedPackage, Project, Section, SourceDocument, Template, TemplateClassificationRule } from '../src/api/records';
import { resetStorageMemory } from '../src/lib/storage';
import { installStorage, type MemoryStorage } from './support/memoryStorage';
import type { Script } from './support/scriptedInvoke';

const script = vi.hoisted((): Script => ({ handlers: new Map(), calls: [] }));
vi.mock('../src/api/invoke', async () => (await import('./support/scriptedInvoke')).scriptedInvoke(script));
const { handlers, calls } = script;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const project = (id: number, name = `项目${id}`): Project => ({
  id,
  name,
  description: null,
  created_at: '2026-01-01T00:00:00Z',
  updated_at: '2026-01-01T00:00:00Z',
  template_id: null,
});

const doc = (id: number, projectId: number, fileName = `f${id}.pdf`): SourceDocument => ({
  id,
  project_id: projectId,
  file_path: `/home/u/${fileName}`,
  file_name: fileName,
  page_count: 10,
  file_size: 100,
  md5: `md5-${id}`,
  imported_at: '2026-01-01T00:00:00Z',
  document_type: 'unassigned',
  classification_level: 'unclassified',
  discipline_id: null,
  subdiscipline_id: null,
  classification_status: 'unclassified',
  classification_source: 'auto',
  matched_rule_id: null,
});

const section = (id: number, documentId: number, start: number): Section => ({
  id,
  source_document_id: documentId,
  name: `s${id}`,
  start_page: start,
  end_page: start,
  section_type: 'unassigned',
  classification_level: 'unclassified',
  discipline_id: null,
  subdiscipline_id: null,
  classification_status: 'unclassified',
  classification_source: 'manual',
});

let storage: MemoryStorage;

async function freshStores() {
  vi.resetModules();
  resetStorageMemory();
  handlers.clear();
  calls.length = 0;
  storage = installStorage();
  const [p, d, s, c, t, di] = await Promise.all([
    import('../src/stores/projectStore'),
    import('../src/stores/documentStore'),
    import('../src/stores/sectionStore'),
    import('../src/stores/classificationStore'),
    import('../src/stores/templateStore'),
    import('../src/stores/disciplineStore'),
  ]);
  return { ...p, ...d, ...s, ...c, ...t, ...di };
}

let S: Awaited<ReturnType<typeof freshStores>>;
beforeEach(async () => {
  S = await freshStores();
});

describe('choosing the current project at load', () => {
  it.each<[string, string | null, number[], number | null]>([
    ['the stored project when listed', '12', [3, 12, 7], 12],
    ['the first project when the stored one is gone', '99', [3, 12], 3],
    ['the first project for a stored text that is no number', 'abc', [3, 12], 3],
    ['the first project without a stored id', null, [5], 5],
    ['none for an empty list', '12', [], null],
  ])('%s', async (_, stored, ids, expected) => {
    if (stored !== null) storage.put(S.LAST_PROJECT_KEY, stored);
    handlers.set('list_projects', () => ids.map((id) => project(id)));
    expect(S.projectStore.loading.value).toBe(true);
    await S.projectStore.loadProjects();
    expect(S.projectStore.loading.value).toBe(false);
    expect(S.projectStore.currentProject.value?.id ?? null).toBe(expected);
    expect(storage.peek(S.LAST_PROJECT_KEY)).toBe(expected === null ? null : String(expected));
  });

  it('ends loading on a failure with no project current', async () => {
    await expect(S.projectStore.loadProjects()).rejects.toThrow('no handler for');
    expect(S.projectStore.loading.value).toBe(false);
    expect(S.projectStore.currentProject.value).toBeNull();
  });

  it('keeps the front end going when the storage throws', async () => {
    storage.failReads = true;
    storage.failWrites = true;
    handlers.set('list_projects', () => [project(1), project(2)]);
    await S.projectStore.loadProjects();
    S.projectStore.selectProject(S.projectStore.projects.value[1]!);
    expect(S.projectStore.currentProject.value?.id).toBe(2);
  });
});

describe('project actions', () => {
  beforeEach(async () => {
    handlers.set('list_projects', () => [project(1), project(2), project(3)]);
    await S.projectStore.loadProjects();
  });

  it('puts a created project first and makes it current, leaving out an absent description', async () => {
    handlers.set('create_project', (a) => ({ ...project(9, a.name as string), template_id: a.templateId }));
    await S.projectStore.createProject('新项目');
    expect(calls.at(-1)!.args).toEqual({ name: '新项目', templateId: null });
    expect(S.projectStore.projects.value.map((p) => p.id)).toEqual([9, 1, 2, 3]);
    expect(S.projectStore.currentProject.value?.id).toBe(9);
    expect(storage.peek(S.LAST_PROJECT_KEY)).toBe('9');
  });

  it.each<[string, number, number | null, number[]]>([
    ['another project keeps the current one', 2, 1, [1, 3]],
    ['the current project makes the first remaining current', 1, 2, [2, 3]],
  ])('deleting %s', async (_, id, current, left) => {
    handlers.set('delete_project', () => null);
    await S.projectStore.deleteProject(id);
    expect(S.projectStore.projects.value.map((p) => p.id)).toEqual(left);
    expect(S.projectStore.currentProject.value?.id ?? null).toBe(current);
    expect(storage.peek(S.LAST_PROJECT_KEY)).toBe(String(current));
  });

  it('deleting the only project leaves none and removes the stored id', async () => {
    handlers.set('list_projects', () => [project(4)]);
    await S.projectStore.loadProjects();
    handlers.set('delete_project', () => null);
    await S.projectStore.deleteProject(4);
    expect(S.projectStore.currentProject.value).toBeNull();
    expect(storage.peek(S.LAST_PROJECT_KEY)).toBeNull();
  });

  it('replaces an updated project in place, and an update of the current one notifies', async () => {
    const seen: (Project | null)[] = [];
    const stop = effect(() => {
      seen.push(S.projectStore.currentProject.value);
    });
    handlers.set('update_project', (a) => ({ ...project(a.id as number, a.name as string), description: a.description }));
    await S.projectStore.updateProject(2, '改名');
    expect(S.projectStore.projects.value.map((p) => p.name)).toEqual(['项目1', '改名', '项目3']);
    expect(seen).toHaveLength(1);
    handlers.set('update_project_template', (a) => ({ ...project(1), template_id: a.templateId }));
    await S.projectStore.updateProjectTemplate(1, 5);
    expect(seen).toHaveLength(2);
    expect(seen[1]).toMatchObject({ id: 1, template_id: 5 });
    // The same record again notifies nobody.
    S.projectStore.selectProject(S.projectStore.currentProject.value);
    expect(seen).toHaveLength(2);
    stop();
    expect(calls.find((c) => c.cmd === 'update_project')!.args).toEqual({
      id: 2,
      name: '改名',
      description: null,
      templateId: null,
    });
  });
});

describe('project list loads', () => {
  it('drop a late answer that arrives after another project became current', async () => {
    handlers.set('list_projects', () => [project(1), project(2)]);
    await S.projectStore.loadProjects();
    const late = deferred<SourceDocument[]>();
    handlers.set('list_documents', () => late.promise);
    const first = S.documentStore.loadDocuments(1);
    S.projectStore.selectProject(S.projectStore.projects.value[1]!);
    handlers.set('list_documents', () => [doc(20, 2)]);
    await S.documentStore.loadDocuments(2);
    late.resolve([doc(10, 1)]);
    await first;
    expect(S.documentStore.documents.value.map((d) => d.id)).toEqual([20]);
  });

  it('put the chapter list in only once the list it waits for has settled, also when that one fails', async () => {
    handlers.set('list_projects', () => [project(1)]);
    await S.projectStore.loadProjects();
    handlers.set('list_sections_by_project', () => [section(1, 10, 1)]);
    for (const outcome of ['resolve', 'reject'] as const) {
      S.sectionStore.sections.value = [];
      const documents = deferred<void>();
      const loading = S.sectionStore.loadSectionsByProject(1, documents.promise);
      await new Promise((r) => setTimeout(r, 10));
      expect(S.sectionStore.sections.value).toHaveLength(0);
      if (outcome === 'resolve') documents.resolve();
      else documents.reject(new Error('list failed'));
      await loading;
      expect(S.sectionStore.sections.value).toHaveLength(1);
    }
  });

  it('apply the lists that load when one of them fails', async () => {
    handlers.set('list_projects', () => [project(1)]);
    await S.projectStore.loadProjects();
    handlers.set('list_sections_by_project', () => [section(1, 10, 1)]);
    await S.sectionStore.loadSectionsByProject(1);
    await expect(S.documentStore.loadDocuments(1)).rejects.toThrow('no handler for');
    expect(S.sectionStore.sections.value).toHaveLength(1);
  });

  it('empty a list whose load fails, so no rows of the last project stay, unless another project is current by then', async () => {
    handlers.set('list_projects', () => [project(1), project(2)]);
    await S.projectStore.loadProjects();
    handlers.set('list_documents', () => [doc(10, 1)]);
    handlers.set('list_disciplines', () => [{ id: 3, project_id: 1, name: '电气', export_folder: null, sort_order: 0 }]);
    await S.documentStore.loadDocuments(1);
    await S.disciplineStore.loadDisciplines(1);
    S.projectStore.selectProject(S.projectStore.projects.value[1]!);
    handlers.set('list_documents', () => {
      throw new Error('获取文档列表失败: x');
    });
    handlers.set('list_disciplines', () => {
      throw new Error('获取专业列表失败: x');
    });
    await expect(S.documentStore.loadDocuments(2)).rejects.toThrow('获取文档列表失败: x');
    await expect(S.disciplineStore.loadDisciplines(2)).rejects.toThrow('获取专业列表失败: x');
    expect(S.documentStore.documents.value).toEqual([]);
    expect(S.documentStore.loadFailed.value).toBe(true);
    expect(S.disciplineStore.disciplines.value).toEqual([]);

    // A failure that arrives once the project has changed again clears nothing.
    const late = deferred<SourceDocument[]>();
    handlers.set('list_documents', () => late.promise);
    const failing = S.documentStore.loadDocuments(2);
    S.projectStore.selectProject(S.projectStore.projects.value[0]!);
    handlers.set('list_documents', () => [doc(11, 1)]);
    await S.documentStore.loadDocuments(1);
    expect(S.documentStore.loadFailed.value).toBe(false);
    late.reject(new Error('获取文档列表失败: y'));
    await expect(failing).rejects.toThrow('获取文档列表失败: y');
    expect(S.documentStore.documents.value.map((d) => d.id)).toEqual([11]);
    expect(S.documentStore.loadFailed.value).toBe(false);
  });
});

describe('documents', () => {
  it.each([
    ['REPORT.PDF', 'pdf'],
    ['a.tar.md', 'markdown'],
    ['notes.txt', 'other'],
    ['README', 'other'],
    ['md', 'markdown'],
    ['name.', 'other'],
    ['plan.DOCX', 'word'],
    ['data.csv', 'excel'],
    ['slides.pptx', 'ppt'],
    ['site.dwg', 'dwg'],
    ['toString', 'other'],
  ])('%s is %s', async (name, type) => {
    const { fileTypeOf } = await import('../src/stores/fileType');
    expect(fileTypeOf(name)).toBe(type);
  });

  it('attaches file types at load and import and clears the selection at load only', async () => {
    S.projectStore.selectProject(project(1));
    handlers.set('list_documents', () => [doc(1, 1, 'a.PDF'), doc(2, 1, 'b.md')]);
    S.documentStore.openDocument(1);
    S.documentStore.openDocument(1, 'section');
    expect(S.documentStore.selectedDocumentRequest.value).toBe(2);
    await S.documentStore.loadDocuments(1);
    expect(S.documentStore.documents.value.map((d) => d.file_type)).toEqual(['pdf', 'markdown']);
    expect(S.documentStore.selectedDocumentId.value).toBeNull();
    expect(S.documentStore.selectedDocumentRequest.value).toBe(2);
    handlers.set('import_pdf', (a) => doc(3, 1, a.fileName as string));
    await S.documentStore.importDocument(1, '/home/u/c.xlsx', 'c.xlsx', 0, 10, 'x');
    expect(S.documentStore.documents.value.at(-1)).toMatchObject({ id: 3, file_type: 'excel' });
  });

  it('relinks only the path, and the stale check replaces the set only when every answer is in', async () => {
    handlers.set('list_documents', () => [doc(1, 1), doc(2, 1), doc(3, 1)]);
    await S.documentStore.loadDocuments(1);
    handlers.set('check_files_exist', (a) => (a.filePaths as string[]).map((p) => p !== '/home/u/f2.pdf'));
    expect((await S.documentStore.checkStaleReferences()).map((d) => d.id)).toEqual([2]);
    handlers.set('relink_document', () => null);
    await S.documentStore.relinkDocument(2, '/home/u/moved.pdf');
    expect(S.documentStore.documents.value[1]).toEqual({ ...doc(2, 1), file_type: 'pdf', file_path: '/home/u/moved.pdf' });
    expect(S.documentStore.isStale(2)).toBe(true);
    handlers.set('check_files_exist', (a) => {
      if ((a.filePaths as string[]).includes('/home/u/f3.pdf')) throw new Error('路径无效');
      return (a.filePaths as string[]).map(() => true);
    });
    await expect(S.documentStore.checkStaleReferences()).rejects.toThrow('路径无效');
    expect([...S.documentStore.staleDocIds.value]).toEqual([2]);
  });

  it('checks the files of a large project in batches, a few at a time, each answer to its own document', async () => {
    handlers.set('list_documents', () => Array.from({ length: 20000 }, (_, i) => doc(i + 1, 1)));
    await S.documentStore.loadDocuments(1);
    let waiting = 0;
    let most = 0;
    handlers.set('check_files_exist', async (a) => {
      waiting += 1;
      most = Math.max(most, waiting);
      const ids = (a.filePaths as string[]).map((p) => Number(/f(\d+)\.pdf$/.exec(p)![1]));
      // The batches' answers come back out of order.
      await new Promise((r) => setTimeout(r, ids[0]! % 3));
      waiting -= 1;
      return ids.map((id) => id % 7 !== 0);
    });
    const stale = await S.documentStore.checkStaleReferences();
    expect(stale.map((d) => d.id)).toEqual(Array.from({ length: 2857 }, (_, i) => 7 * (i + 1)));
    const batches = calls.filter((c) => c.cmd === 'check_files_exist');
    expect(batches.length).toBeLessThanOrEqual(20);
    expect(calls.filter((c) => c.cmd === 'check_file_exists')).toHaveLength(0);
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(4);
  });

  it('with the file check asked for at load, sends the batches before the rows are in the list and marks them after', async () => {
    handlers.set('list_documents', () => Array.from({ length: 6 }, (_, i) => doc(i + 1, 1)));
    const listedAtCheck: number[] = [];
    const answers = deferred<boolean[]>();
    handlers.set('check_files_exist', (a) => {
      listedAtCheck.push(S.documentStore.documents.value.length);
      return answers.promise.then((found) => found.slice(0, (a.filePaths as string[]).length));
    });
    await S.documentStore.loadDocuments(1, { checkFiles: true });
    expect(listedAtCheck).toEqual([0]);
    expect(S.documentStore.documents.value).toHaveLength(6);
    expect(S.documentStore.staleDocIds.value.size).toBe(0);
    answers.resolve([true, false, true, true, false, true]);
    await vi.waitFor(() => expect([...S.documentStore.staleDocIds.value]).toEqual([2, 5]));
  });

  it('hands the rows read to the preparation and puts them in the list once it has ended', async () => {
    handlers.set('list_documents', () => [doc(1, 1), doc(2, 1)]);
    const seen: number[][] = [];
    await S.documentStore.loadDocuments(1, {
      prepare: async (docs) => {
        seen.push([docs.length, S.documentStore.documents.value.length]);
        await new Promise((r) => setTimeout(r, 0));
        seen.push([docs.length, S.documentStore.documents.value.length]);
      },
    });
    expect(seen).toEqual([
      [2, 0],
      [2, 0],
    ]);
    expect(S.documentStore.documents.value).toHaveLength(2);
  });

  it('keeps a row imported while the list was loading, once, after the rows listed', async () => {
    S.projectStore.selectProject(project(1));
    const listed = deferred<SourceDocument[]>();
    handlers.set('list_documents', () => listed.promise);
    const load = S.documentStore.loadDocuments(1);
    handlers.set('import_pdf', (a) => doc(Number(/f(\d+)/.exec(a.fileName as string)![1]), 1, a.fileName as string));
    await S.documentStore.importDocument(1, '/home/u/f3.pdf', 'f3.pdf', 10, 100, 'md5-3');
    await S.documentStore.importDocument(1, '/home/u/f4.pdf', 'f4.pdf', 10, 100, 'md5-4');
    // The reply was read before f4 was recorded, after f3.
    listed.resolve([doc(1, 1), doc(2, 1), doc(3, 1, 'f3.pdf')]);
    await load;
    expect(S.documentStore.documents.value.map((d) => d.id)).toEqual([1, 2, 3, 4]);
    // A later load is the list as read.
    handlers.set('list_documents', () => [doc(1, 1)]);
    await S.documentStore.loadDocuments(1);
    expect(S.documentStore.documents.value.map((d) => d.id)).toEqual([1]);
  });

  it('drops the answers of a file check begun at load once another project is current', async () => {
    S.projectStore.projects.value = [project(1), project(2)];
    S.projectStore.selectProject(project(1));
    handlers.set('list_documents', () => [doc(1, 1), doc(2, 1)]);
    const answers = deferred<boolean[]>();
    handlers.set('check_files_exist', () => answers.promise);
    await S.documentStore.loadDocuments(1, { checkFiles: true });
    S.projectStore.selectProject(project(2));
    answers.resolve([false, false]);
    await new Promise((r) => setTimeout(r, 0));
    expect(S.documentStore.staleDocIds.value.size).toBe(0);
  });
});

describe('relinking to a chosen file', () => {
  const facts = (md5: string, pages: number | null = 3) => ({
    file_size: 77,
    md5,
    page_count: pages,
    encrypted: false,
    needs_password: false,
  });
  const setUp = async (answer: ReturnType<typeof facts> | Error) => {
    handlers.set('list_documents', () => [doc(1, 1), doc(2, 1), doc(3, 1, '十.pdf')]);
    await S.documentStore.loadDocuments(1);
    handlers.set('read_file_facts', () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    handlers.set('relink_document', () => null);
    calls.length = 0;
  };
  const asked: string[] = [];
  const ask = (yes: boolean) => async (q: string) => (asked.push(q), yes);
  beforeEach(() => void (asked.length = 0));
  const relinks = () => calls.filter((c) => c.cmd === 'relink_document').map((c) => c.args);

  it('relinks a file of the same content without a question, keeping the facts', async () => {
    await setUp(facts('md5-2', 10));
    const row = S.documentStore.documents.value[1]!;
    expect(await S.documentStore.relinkToChosenFile(row, '/home/u/moved.pdf', ask(false))).toBe(true);
    expect(asked).toEqual([]);
    expect(calls[0]).toEqual({ cmd: 'read_file_facts', args: { filePath: '/home/u/moved.pdf', countPages: true } });
    expect(relinks()).toEqual([{ id: 2, newFilePath: '/home/u/moved.pdf' }]);
    expect(S.documentStore.documents.value[1]).toEqual({ ...row, file_path: '/home/u/moved.pdf' });
  });

  it('asks before relinking to other content; no changes nothing, yes stores the new facts', async () => {
    await setUp(facts('md5-new', 3));
    const row = S.documentStore.documents.value[1]!;
    const question = '所选文件与原文件内容不同（3 页 / 原 10 页）。仍要重新关联吗？';
    expect(await S.documentStore.relinkToChosenFile(row, '/home/u/other.pdf', ask(false))).toBe(false);
    expect(asked).toEqual([question]);
    expect(relinks()).toEqual([]);
    expect(S.documentStore.documents.value[1]).toEqual(row);

    expect(await S.documentStore.relinkToChosenFile(row, '/home/u/other.pdf', ask(true))).toBe(true);
    expect(asked).toEqual([question, question]);
    expect(relinks()).toEqual([{ id: 2, newFilePath: '/home/u/other.pdf', fileSize: 77, md5: 'md5-new', pageCount: 3 }]);
    expect(S.documentStore.documents.value[1]).toEqual({
      ...row,
      file_path: '/home/u/other.pdf',
      file_size: 77,
      md5: 'md5-new',
      page_count: 3,
    });
  });

  it.each(['md5-elsewhere', 'md5-3'])('refuses the file of another document of the project (digest %s)', async (md5) => {
    await setUp(facts(md5));
    const row = S.documentStore.documents.value[1]!;
    await expect(S.documentStore.relinkToChosenFile(row, '/home/u/十.pdf', ask(true))).rejects.toThrow(
      '该文件已是本项目的文档: 十.pdf',
    );
    expect(asked).toEqual([]);
    expect(relinks()).toEqual([]);
    expect(S.documentStore.documents.value[1]).toEqual(row);
  });

  it("relinks to a copy of another document's content at a path of its own, after the question", async () => {
    await setUp(facts('md5-3', 4));
    const row = S.documentStore.documents.value[1]!;
    expect(await S.documentStore.relinkToChosenFile(row, '/home/u/copy.pdf', ask(true))).toBe(true);
    expect(asked).toEqual(['所选文件与原文件内容不同（4 页 / 原 10 页）。仍要重新关联吗？']);
    expect(relinks()).toEqual([{ id: 2, newFilePath: '/home/u/copy.pdf', fileSize: 77, md5: 'md5-3', pageCount: 4 }]);
  });

  it('relinks nothing when the chosen file cannot be read', async () => {
    await setUp(new Error('无法读取文件: 权限不足'));
    const row = S.documentStore.documents.value[1]!;
    await expect(S.documentStore.relinkToChosenFile(row, '/home/u/x.pdf', ask(true))).rejects.toThrow('无法读取文件: 权限不足');
    expect(relinks()).toEqual([]);
  });
});

describe('sections', () => {
  it('merges saved drafts: other documents unchanged, the reply in order, its first selected', async () => {
    handlers.set('list_sections_by_project', () => [section(1, 5, 1), section(2, 7, 3), section(3, 7, 9), section(4, 9, 2)]);
    await S.sectionStore.loadSectionsByProject(1);
    handlers.set('save_section_drafts', () => [section(12, 7, 8), section(10, 7, 1), section(11, 7, 4)]);
    const drafts = [
      {
        id: 'x',
        name: '甲',
        start_page: 1,
        end_page: 3,
        section_type: 'unassigned' as const,
        source: 'manual_bookmark' as const,
        source_meta: 'm',
      },
    ];
    await S.sectionStore.saveSectionDrafts(7, drafts, 'append');
    expect(calls.at(-1)!.args).toEqual({
      sourceDocumentId: 7,
      replaceExisting: false,
      drafts: [{ name: '甲', startPage: 1, endPage: 3, sectionType: 'unassigned' }],
    });
    expect(S.sectionStore.sections.value.map((s) => s.id)).toEqual([1, 10, 11, 12, 4]);
    expect(S.sectionStore.selectedSection.value?.id).toBe(12);
    handlers.set('save_section_drafts', () => []);
    await S.sectionStore.saveSectionDrafts(7, drafts, 'replace');
    expect(calls.at(-1)!.args.replaceExisting).toBe(true);
    expect(S.sectionStore.selectedSection.value).toBeNull();
    expect(S.sectionStore.sections.value.map((s) => s.id)).toEqual([1, 4]);
  });

  it('patches the selected section with an update and clears it on delete', async () => {
    handlers.set('list_sections_by_project', () => [section(1, 5, 1)]);
    await S.sectionStore.loadSectionsByProject(1);
    S.sectionStore.setSelectedSection(S.sectionStore.sections.value[0]!);
    handlers.set('update_section', () => null);
    await S.sectionStore.updateSection(1, '新名', 2, 4, 'project_level');
    expect(S.sectionStore.selectedSection.value).toMatchObject({
      name: '新名',
      start_page: 2,
      end_page: 4,
      section_type: 'project_level',
    });
    handlers.set('delete_section', () => null);
    await S.sectionStore.deleteSection(1);
    expect(S.sectionStore.selectedSection.value).toBeNull();
  });
});

describe('computed packages', () => {
  const pkg = (id: string): ComputedPackage => ({
    id,
    kind: 'discipline',
    discipline_id: 1,
    subdiscipline_id: null,
    label: id,
    document_count: 0,
  });

  it('keeps the selection while listed, else selects the first, else none', async () => {
    handlers.set('list_computed_packages', () => [pkg('a'), pkg('b')]);
    await S.classificationStore.loadComputedPackages(1);
    expect(S.classificationStore.selectedComputedPackageId.value).toBe('a');
    S.classificationStore.setSelectedComputedPackageId('b');
    await S.classificationStore.loadComputedPackages(1);
    expect(S.classificationStore.selectedComputedPackageId.value).toBe('b');
    handlers.set('list_computed_packages', () => [pkg('c')]);
    await S.classificationStore.loadComputedPackages(1);
    expect(S.classificationStore.selectedComputedPackageId.value).toBe('c');
    handlers.set('list_computed_packages', () => []);
    await S.classificationStore.loadComputedPackages(1);
    expect(S.classificationStore.selectedComputedPackageId.value).toBeNull();
    expect(S.classificationStore.getComputedPackageDocuments('never')).toEqual([]);
  });

  it('replaces the document even when the reload after a classification fails', async () => {
    handlers.set('list_projects', () => [project(1)]);
    await S.projectStore.loadProjects();
    handlers.set('list_documents', () => [doc(1, 1)]);
    await S.documentStore.loadDocuments(1);
    handlers.set('update_document_classification', (a) => ({ ...doc(1, 1), classification_level: a.classificationLevel }));
    await expect(S.classificationStore.assignProject(1)).rejects.toThrow('no handler for');
    expect(S.documentStore.documents.value[0]!.classification_level).toBe('project');
    expect(S.documentStore.documents.value[0]!.file_type).toBeUndefined();
  });
});

describe('templates', () => {
  const template = (id: number): Template => ({ id, name: `t${id}`, description: null, created_at: '' });

  it('shares one default-template request among its callers, and sends a new one after it settles', async () => {
    const answer = deferred<Template>();
    handlers.set('ensure_default_template', () => answer.promise);
    const a = S.templateStore.ensureDefaultTemplate();
    const b = S.templateStore.ensureDefaultTemplate();
    answer.resolve(template(4));
    expect(await a).toBe(await b);
    expect(calls.filter((c) => c.cmd === 'ensure_default_template')).toHaveLength(1);
    handlers.set('ensure_default_template', () => {
      throw new Error('查询默认模板失败: x');
    });
    const c = S.templateStore.ensureDefaultTemplate();
    const d = S.templateStore.ensureDefaultTemplate();
    await expect(c).rejects.toThrow('查询默认模板失败: x');
    await expect(d).rejects.toThrow('查询默认模板失败: x');
    handlers.set('ensure_default_template', () => ({ ...template(4), name: '新名' }));
    await S.templateStore.ensureDefaultTemplate();
    expect(calls.filter((c) => c.cmd === 'ensure_default_template')).toHaveLength(3);
  });

  it('merges the default template: replaced in place, or added with the list sorted by id descending', async () => {
    handlers.set('ensure_default_template', () => template(1));
    handlers.set('list_templates', () => [template(2), template(5), template(1)]);
    await S.templateStore.loadTemplates();
    handlers.set('ensure_default_template', () => ({ ...template(1), name: '数据中心机电' }));
    await S.templateStore.ensureDefaultTemplate();
    expect(S.templateStore.templates.value.map((t) => [t.id, t.name])).toEqual([
      [2, 't2'],
      [5, 't5'],
      [1, '数据中心机电'],
    ]);
    handlers.set('ensure_default_template', () => template(3));
    await S.templateStore.ensureDefaultTemplate();
    expect(S.templateStore.templates.value.map((t) => t.id)).toEqual([5, 3, 2, 1]);
  });

  it('sorts cached rules by priority then id after an added rule', async () => {
    const rule = (id: number, priority: number): TemplateClassificationRule => ({
      id,
      template_id: 1,
      name: `r${id}`,
      enabled: 1,
      priority,
      match_scope: 'file_name',
      match_type: 'contains',
      keywords: 'k',
      target_level: 'project',
      target_template_discipline_id: null,
      target_template_subdiscipline_id: null,
    });
    handlers.set('list_template_classification_rules', () => [rule(1, 80), rule(2, 50)]);
    await S.templateStore.loadTemplateClassificationRules(1);
    handlers.set('add_template_classification_rule', () => rule(3, 80));
    await S.templateStore.addTemplateClassificationRule(1, {
      name: 'r3',
      matchScope: 'file_name',
      matchType: 'contains',
      keywords: 'k',
      targetLevel: 'project',
    });
    expect(calls.at(-1)!.args).toMatchObject({
      enabled: 1,
      priority: 50,
      targetTemplateDisciplineId: null,
      targetTemplateSubdisciplineId: null,
    });
    expect(S.templateStore.templateClassificationRules.value.get(1)!.map((r) => r.id)).toEqual([1, 3, 2]);
  });

  it('drops the caches of a deleted template and its disciplines', async () => {
    handlers.set('list_template_disciplines', () => [
      { id: 7, template_id: 1, name: '电气', export_folder: null, sort_order: 0 },
    ]);
    handlers.set('list_template_subdisciplines', () => [{ id: 70, template_discipline_id: 7, name: '供配电', sort_order: 0 }]);
    await S.templateStore.loadTemplateDisciplines(1);
    await S.templateStore.loadTemplateSubdisciplines(7);
    handlers.set('delete_template_subdiscipline', () => null);
    await S.templateStore.deleteTemplateSubdiscipline(70);
    expect(S.templateStore.templateSubdisciplines.value.get(7)).toHaveLength(1);
    await S.templateStore.deleteTemplateSubdiscipline(70, 7);
    expect(S.templateStore.templateSubdisciplines.value.get(7)).toEqual([]);
    handlers.set('delete_template', () => null);
    await S.templateStore.deleteTemplate(1);
    expect(S.templateStore.templateDisciplines.value.has(1)).toBe(false);
    expect(S.templateStore.templateSubdisciplines.value.has(7)).toBe(false);
  });

  it('stops loading templates when the default template fails', async () => {
    handlers.set('list_templates', () => [template(1)]);
    await expect(S.templateStore.loadTemplates()).rejects.toThrow('no handler for');
    expect(calls.map((c) => c.cmd)).toEqual(['ensure_default_template']);
  });
});
