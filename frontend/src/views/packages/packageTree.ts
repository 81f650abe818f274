// What the package panel shows, derived from the stores' lists.
import type { ComputedPackage, ComputedPackageDocument, Discipline, SourceDocument, Subdiscipline } from '../../api/records';

// The packages whose backend label holds the trimmed, lower-cased search
// text; all of them for a blank search.
export function filterPackages(packages: readonly ComputedPackage[], search: string): ComputedPackage[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...packages];
  return packages.filter((p) => p.label.toLowerCase().includes(needle));
}

export interface PackageGroup {
  disciplineId: number;
  title: string;
  packages: ComputedPackage[];
}

export function disciplineTitle(id: number, disciplines: readonly Discipline[]): string {
  const name = disciplines.find((d) => d.id === id)?.name;
  return name ? name : `专业 ${id}`;
}

export function packageTitle(
  pkg: ComputedPackage,
  disciplines: readonly Discipline[],
  subdisciplines: readonly Subdiscipline[],
): string {
  if (pkg.kind === 'subdiscipline' && pkg.subdiscipline_id !== null && pkg.subdiscipline_id !== undefined) {
    const name = subdisciplines.find((s) => s.id === pkg.subdiscipline_id)?.name;
    return name ? name : `子专业 ${pkg.subdiscipline_id}`;
  }
  return disciplineTitle(pkg.discipline_id, disciplines);
}

// Grouped by discipline, groups in the order of their first package.
export function groupPackages(packages: readonly ComputedPackage[], disciplines: readonly Discipline[]): PackageGroup[] {
  const groups = new Map<number, PackageGroup>();
  for (const pkg of packages) {
    let group = groups.get(pkg.discipline_id);
    if (!group) {
      group = { disciplineId: pkg.discipline_id, title: disciplineTitle(pkg.discipline_id, disciplines), packages: [] };
      groups.set(pkg.discipline_id, group);
    }
    group.packages.push(pkg);
  }
  return [...groups.values()];
}

export interface OriginGroup {
  kind: ComputedPackageDocument['source_kind'];
  heading: string;
  entries: ComputedPackageDocument[];
}

const ORIGINS: ReadonlyArray<[ComputedPackageDocument['source_kind'], string]> = [
  ['project', '项目级来源'],
  ['discipline', '专业级来源'],
  ['subdiscipline', '子专业级来源'],
];

export function originGroups(entries: readonly ComputedPackageDocument[]): OriginGroup[] {
  return ORIGINS.map(([kind, heading]) => ({ kind, heading, entries: entries.filter((e) => e.source_kind === kind) })).filter(
    (g) => g.entries.length > 0,
  );
}

export function pageLine(entry: ComputedPackageDocument): string {
  const { start_page: start, end_page: end } = entry;
  if (entry.item_type === 'section' && start !== null && start !== undefined && end !== null && end !== undefined) {
    return `p${start}-${end}`;
  }
  return '原始文档';
}

export function pendingDocumentCount(documents: readonly SourceDocument[]): number {
  return documents.filter((d) => d.classification_status === 'unclassified' || d.classification_status === 'conflict').length;
}

export function emptyPackageCount(packages: readonly ComputedPackage[]): number {
  return packages.filter((p) => p.document_count === 0).length;
}
