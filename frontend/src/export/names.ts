// Folder and file names of a package export.
import type { ComputedPackage, Discipline, Subdiscipline } from '../api/records';
import { MAX_NAME_BYTES } from '../limits';
import { cleanFileNamePart, cleanNameText } from '../text/unsafeCharacters';

// Surrounding white space goes, then the seven characters that a file name
// may not hold and the control characters become "_".
export function sanitizeName(text: string): string {
  return cleanNameText(text);
}

// A name that can stand as one folder or file name: no separators either.
export function safePathSegment(text: string): string {
  return cleanFileNamePart(text);
}

// The folder part of a path, with slashes for backslashes; empty when the
// path has no folder part or only the root.
export function parentFolder(path: string): string {
  const slashed = path.replace(/\\/g, '/');
  const last = slashed.lastIndexOf('/');
  return last <= 0 ? '' : slashed.slice(0, last);
}

// A segment that names no folder of its own below its parent: empty, or the
// parent itself ("."), or the parent's parent ("..").
const standsForNoFolder = (segment: string): boolean => segment === '' || segment === '.' || segment === '..';

// The first of the candidates that, once cleaned, names a folder of its own;
// "computed-package" when none does.
function folderSegment(candidates: readonly (string | null | undefined)[]): string {
  for (const c of candidates) {
    if (!c) continue;
    const segment = safePathSegment(c);
    if (!standsForNoFolder(segment)) return fitName(segment, '');
  }
  return 'computed-package';
}

// The package's folder, always strictly below the base folder: the
// discipline's export folder (else its name, else "computed-package"), then
// the subdiscipline's name (else "computed-package") for a subdiscipline
// package. A candidate that cleans down to nothing, "." or ".." gives way to
// the next one, so that no package folder is the base folder or above it.
export function packageFolderPath(
  base: string,
  pkg: ComputedPackage,
  disciplines: readonly Discipline[],
  subdisciplines: readonly Subdiscipline[],
): string {
  const discipline = disciplines.find((d) => d.id === pkg.discipline_id);
  const segments = [folderSegment([discipline?.export_folder, discipline?.name])];
  if (pkg.subdiscipline_id !== null && pkg.subdiscipline_id !== undefined) {
    const sub = subdisciplines.find((s) => s.id === pkg.subdiscipline_id);
    segments.push(folderSegment([sub?.name]));
  }
  return `${base}/${segments.join('/')}`;
}

const encoder = new TextEncoder();
const utf8Length = (text: string): number => encoder.encode(text).length;

// The stem, cut by whole characters where the name would pass
// MAX_NAME_BYTES, followed by its tail (the number and the extension).
function fitName(stem: string, tail: string): string {
  const budget = MAX_NAME_BYTES - utf8Length(tail);
  if (utf8Length(stem) <= budget) return stem + tail;
  let kept = '';
  let used = 0;
  for (const ch of stem) {
    used += utf8Length(ch);
    if (used > budget) break;
    kept += ch;
  }
  return kept.trimEnd() + tail;
}

// Hands out the file names of one folder so that no entry replaces another's
// file: a name already taken (letter case ignored, as on the file systems of
// the desktop) gets " (2)", " (3)" … before its extension. A name longer than
// the file systems take is cut before its number and extension.
export class FileNameAllocator {
  private readonly taken = new Set<string>();

  allocate(name: string): string {
    const dot = name.lastIndexOf('.');
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const ext = dot > 0 ? name.slice(dot) : '';
    let candidate = fitName(stem, ext);
    for (let n = 2; this.taken.has(candidate.toLowerCase()); n += 1) candidate = fitName(stem, ` (${n})${ext}`);
    this.taken.add(candidate.toLowerCase());
    return candidate;
  }
}

// The file names of one export run, per target folder across all of the
// run's packages: two packages that share a folder never replace each
// other's files, and one source entry (the same document, or the same
// chapter, under the same name) that several of them hold is written there
// once. Folders are told apart by their path as built.
export class RunFileNames {
  private readonly folders = new Map<string, { names: FileNameAllocator; byEntry: Map<string, string>; taken: Set<string> }>();

  // The name the entry gets in the folder, and whether this is the first
  // time the run places that entry there (only then is it written).
  place(folder: string, entryKey: string, name: string): { name: string; first: boolean } {
    let f = this.folders.get(folder);
    if (!f) {
      f = { names: new FileNameAllocator(), byEntry: new Map(), taken: new Set() };
      this.folders.set(folder, f);
    }
    const known = f.byEntry.get(entryKey);
    if (known !== undefined) return { name: known, first: false };
    const given = f.names.allocate(name);
    f.byEntry.set(entryKey, given);
    f.taken.add(given);
    return { name: given, first: true };
  }

  // The names the run writes into the folder.
  namesIn(folder: string): ReadonlySet<string> {
    return this.folders.get(folder)?.taken ?? new Set();
  }
}
