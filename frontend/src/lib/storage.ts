// The page's local storage, made safe: a storage that is missing or throws on
// read or write does not stop the front end; what was written during this
// session is then kept in memory and read back from there.

const written = new Map<string, string | null>();
const unsaved = new Set<string>();

function backing(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function storageGet(key: string): string | null {
  if (unsaved.has(key)) return written.get(key) ?? null;
  try {
    const s = backing();
    if (s) return s.getItem(key);
  } catch {
    /* fall through to the session's copy */
  }
  return written.get(key) ?? null;
}

export function storageSet(key: string, value: string): void {
  written.set(key, value);
  try {
    const s = backing();
    if (!s) throw new Error('no local storage');
    s.setItem(key, value);
    unsaved.delete(key);
  } catch {
    unsaved.add(key);
  }
}

export function storageRemove(key: string): void {
  written.set(key, null);
  try {
    const s = backing();
    if (!s) throw new Error('no local storage');
    s.removeItem(key);
    unsaved.delete(key);
  } catch {
    unsaved.add(key);
  }
}

// Forgets the session's copies (tests start each case afresh).
export function resetStorageMemory(): void {
  written.clear();
  unsaved.clear();
}
