// Applying a template to a project, against a small in-memory backend that
// answers the commands the application sends; and the project search.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type {
  Discipline,
  Package,
  Project,
  Section,
  Subdiscipline,
  TemplateDiscipline,
  TemplateSectionPattern,
  TemplateSubdiscipline,
} from '../src/api/records';
import { resetStorageMemory } from '../src/lib/storage';
import { installStorage } from './support/memoryStorage';
import type { Script } from './support/scriptedInvoke';

const script = vi.hoisted((): Script => ({ handlers: new Map(), calls: [] }));
vi.mock('../src/api/invoke', async () => (await import('./support/scriptedInvoke')).scriptedInvoke(script));
const { handlers, calls } = script;

const PROJECT = 1;
const TEMPLATE = 7;

// The project's and the template's rows, and the commands over them.
interface Backend {
  disciplines: Discipline[];
  subdisciplines: Subdiscipline[];
  packages: Package[];
  sections: Section[];
  templateDisciplines: TemplateDiscipline[];
  templateSubdisciplines: TemplateSubdiscipline[];
  patterns: TemplateSectionPattern[];
}

let db: Backend;
let nextId = 100;

function discipline(id: number, name: string): Discipline {
  return { id, project_id: PROJECT, name, export_folder: null, sort_order: id };
}

function templateDiscipline(id: number, name: string, subs: string[] = [], exportFolder: string | null = name) {
  db.templateDisciplines.push({ id, template_id: TEMPLATE, name, export_folder: exportFolder, sort_order: id });
  subs.forEach((s, i) =>
    db.templateSubdisciplines.push({ id: id * 100 + i, template_discipline_id: id, name: s, sort_order: i }),
  );
}

function chapter(id: number, name: string, type: Section['section_type'] = 'unassigned'): Section {
  return {
    id,
    source_document_id: 1,
    name,
    start_page: id,
    end_page: id,
    section_type: type,
    classification_level: 'unclassified',
    discipline_id: null,
    subdiscipline_id: null,
    classification_status: 'unclassified',
    classification_source: 'manual',
  };
}

function installBackend(): void {
  handlers.set('list_template_disciplines', () => db.templateDisciplines);
  handlers.set('list_template_section_patterns', () => db.patterns);
  handlers.set('list_template_subdisciplines', (a) =>
    db.templateSubdisciplines.filter((s) => s.template_discipline_id === a.templateDisciplineId),
  );
  handlers.set('list_disciplines', () => [...db.disciplines]);
  handlers.set('list_subdisciplines', () => [...db.subdisciplines]);
  handlers.set('list_packages', () => [...db.packages]);
  handlers.set('list_sections_by_project', () => db.sections.map((s) => ({ ...s })));
  handlers.set('create_discipline', (a) => {
    if (db.disciplines.some((d) => d.name === a.name)) throw new Error(`专业 '${String(a.name)}' 已存在`);
    const d = { ...discipline(nextId++, a.name as string), export_folder: a.exportFolder as string | null };
    db.disciplines.push(d);
    return d;
  });
  handlers.set('create_subdiscipline', (a) => {
    const s = { id: nextId++, discipline_id: a.disciplineId as number, name: a.name as string, sort_order: 0 };
    db.subdisciplines.push(s);
    return s;
  });
  handlers.set('create_package', (a) => {
    const p: Package = {
      id: nextId++,
      project_id: a.projectId as number,
      discipline_id: a.disciplineId as number,
      name: a.name as string,
      status: 'draft',
      created_at: '',
      updated_at: '',
    };
    db.packages.push(p);
    return p;
  });
  handlers.set('update_section', (a) => {
    const s = db.sections.find((x) => x.id === a.id)!;
    Object.assign(s, { name: a.name, start_page: a.startPage, end_page: a.endPage, section_type: a.sectionType });
    return null;
  });
}

async function freshStores() {
  vi.resetModules();
  resetStorageMemory();
  installStorage();
  handlers.clear();
  calls.length = 0;
  const [t, p, d] = await Promise.all([
    import('../src/stores/templateStore'),
    import('../src/stores/projectStore'),
    import('../src/stores/disciplineStore'),
  ]);
  return { ...t, ...p, ...d };
}

let S: Awaited<ReturnType<typeof freshStores>>;
beforeEach(async () => {
  S = await freshStores();
  db = {
    disciplines: [],
    subdisciplines: [],
    packages: [],
    sections: [],
    templateDisciplines: [],
    templateSubdisciplines: [],
    patterns: [],
  };
  nextId = 100;
  installBackend();
});

const apply = (onPackageFailure?: (err: unknown) => void) =>
  S.templateStore.applyTemplateToProject(TEMPLATE, PROJECT, onPackageFailure);
const commandsSent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('applying a template to a project', () => {
  it('creates the missing disciplines with export folders, one package each and their subdisciplines, and adds nothing the second time', async () => {
    templateDiscipline(1, '电气', ['Transformer', 'UPS']);
    templateDiscipline(2, '暖通', ['Chiller'], null);
    await apply();
    expect(db.disciplines.map((d) => [d.name, d.export_folder])).toEqual([
      ['电气', '电气'],
      ['暖通', null],
    ]);
    expect(db.packages.map((p) => [p.name, p.discipline_id])).toEqual([
      ['电气文档包', db.disciplines[0]!.id],
      ['暖通文档包', db.disciplines[1]!.id],
    ]);
    expect(db.subdisciplines.map((s) => [s.discipline_id, s.name])).toEqual([
      [db.disciplines[0]!.id, 'Transformer'],
      [db.disciplines[0]!.id, 'UPS'],
      [db.disciplines[1]!.id, 'Chiller'],
    ]);
    const before = calls.length;
    await apply();
    const sent = calls.slice(before).map((c) => c.cmd);
    expect(sent.filter((c) => c.startsWith('create_'))).toEqual([]);
    expect(db.disciplines).toHaveLength(2);
  });

  it('matches disciplines and subdisciplines by lower-cased name and keeps the existing ones as they are', async () => {
    db.disciplines.push({ ...discipline(1, 'Electrical'), export_folder: 'EL-01' });
    db.disciplines.push(discipline(2, 'Mechanical'));
    db.subdisciplines.push({ id: 11, discipline_id: 1, name: 'TRANSFORMER', sort_order: 0 });
    // Present only under another discipline: still created under this one.
    db.subdisciplines.push({ id: 12, discipline_id: 2, name: 'ups', sort_order: 0 });
    templateDiscipline(1, 'electrical', ['Transformer', 'UPS']);
    templateDiscipline(2, 'ELECTRICAL', ['Ups', 'Generator']);
    await apply();
    expect(commandsSent('create_discipline')).toEqual([]);
    expect(db.disciplines[0]).toEqual({ ...discipline(1, 'Electrical'), export_folder: 'EL-01' });
    // The two template disciplines map to one project discipline: one package.
    expect(commandsSent('create_package')).toEqual([{ projectId: PROJECT, disciplineId: 1, name: 'electrical文档包' }]);
    expect(commandsSent('create_subdiscipline')).toEqual([
      { disciplineId: 1, name: 'UPS' },
      { disciplineId: 1, name: 'Generator' },
    ]);
  });

  it('uses the later of two project disciplines whose names differ only in case', async () => {
    db.disciplines.push(discipline(1, 'HVAC'), discipline(2, 'hvac'));
    templateDiscipline(1, 'Hvac', ['AHU']);
    await apply();
    expect(commandsSent('create_package')).toEqual([{ projectId: PROJECT, disciplineId: 2, name: 'Hvac文档包' }]);
    expect(commandsSent('create_subdiscipline')).toEqual([{ disciplineId: 2, name: 'AHU' }]);
  });

  it('creates no package for a discipline that has one', async () => {
    db.disciplines.push(discipline(1, '电气'));
    db.packages.push({
      id: 5,
      project_id: PROJECT,
      discipline_id: 1,
      name: '手工包',
      status: 'draft',
      created_at: '',
      updated_at: '',
    });
    templateDiscipline(1, '电气');
    templateDiscipline(2, '消防');
    await apply();
    expect(commandsSent('create_package').map((a) => a.name)).toEqual(['消防文档包']);
  });

  it('types each unassigned chapter by the first pattern whose keyword its name contains', async () => {
    db.patterns = [
      { id: 1, template_id: TEMPLATE, name_keyword: '技术方案', section_type: 'project_level' },
      { id: 2, template_id: TEMPLATE, name_keyword: '电气', section_type: 'discipline_specific' },
      { id: 3, template_id: TEMPLATE, name_keyword: 'Abc', section_type: 'discipline_shared' },
    ];
    db.sections = [
      chapter(1, '技术方案-电气'),
      chapter(2, '电气图纸'),
      chapter(3, '技术方案-暖通', 'discipline_shared'),
      chapter(4, 'abc'),
      chapter(5, '其他'),
    ];
    await apply();
    expect(db.sections.map((s) => s.section_type)).toEqual([
      'project_level',
      'discipline_specific',
      'discipline_shared',
      'unassigned',
      'unassigned',
    ]);
    // Each update carries the chapter's own name and pages.
    expect(commandsSent('update_section')).toEqual([
      { id: 1, name: '技术方案-电气', startPage: 1, endPage: 1, sectionType: 'project_level' },
      { id: 2, name: '电气图纸', startPage: 2, endPage: 2, sectionType: 'discipline_specific' },
    ]);
  });

  it('goes on after a failed package and stops at the first other failure, keeping what was done', async () => {
    templateDiscipline(1, '电气', ['UPS']);
    templateDiscipline(2, '暖通', ['AHU', 'Chiller']);
    templateDiscipline(3, '消防', ['Fire Pump']);
    db.patterns = [{ id: 1, template_id: TEMPLATE, name_keyword: '方案', section_type: 'project_level' }];
    db.sections = [chapter(1, '方案')];
    handlers.set('create_package', () => {
      throw new Error('创建文档包失败: disk full');
    });
    const createSub = handlers.get('create_subdiscipline')!;
    handlers.set('create_subdiscipline', (a) => {
      if (a.name === 'Chiller') throw new Error('创建子专业失败: locked');
      return createSub(a);
    });
    const packageFailures: string[] = [];
    await expect(apply((err) => packageFailures.push((err as Error).message))).rejects.toThrow('创建子专业失败: locked');
    expect(packageFailures).toEqual(['创建文档包失败: disk full', '创建文档包失败: disk full']);
    expect(db.disciplines.map((d) => d.name)).toEqual(['电气', '暖通']);
    expect(db.subdisciplines.map((s) => s.name)).toEqual(['UPS', 'AHU']);
    expect(commandsSent('create_package')).toHaveLength(2);
    expect(commandsSent('list_sections_by_project')).toEqual([]);
    expect(db.sections[0]!.section_type).toBe('unassigned');
  });

  it('sends its five reads at once and leaves the project lists of the stores alone', async () => {
    templateDiscipline(1, '电气');
    const done = apply();
    expect(calls.map((c) => c.cmd)).toEqual([
      'list_template_disciplines',
      'list_template_section_patterns',
      'list_disciplines',
      'list_subdisciplines',
      'list_packages',
    ]);
    await done;
    expect(S.disciplineStore.disciplines.value).toEqual([]);
    expect(S.templateStore.templateDisciplines.value.get(TEMPLATE)).toHaveLength(1);
  });
});

describe('project search', () => {
  const project = (id: number, name: string, description: string | null): Project => ({
    id,
    name,
    description,
    created_at: '2026-01-12T00:00:00Z',
    updated_at: '2026-01-12T00:00:00Z',
    template_id: null,
  });
  const projects = [
    project(3, '华东 DataCenter', '共12册'),
    project(12, '华南项目', null),
    project(112, '华北项目', ''),
    project(4, '西部', '扩建'),
  ];

  it.each<[string, number[]]>([
    ['12', [3, 12, 112]],
    ['datacenter', [3]],
    [' 华南 ', [12]],
    ['扩建', [4]],
    ['西部 扩建', [4]],
    ['2026', []],
    ['   ', [3, 12, 112, 4]],
  ])('"%s"', async (text, ids) => {
    const { filterProjects } = await import('../src/views/projects/projectActions');
    expect(filterProjects(projects, text).map((p) => p.id)).toEqual(ids);
  });
});
