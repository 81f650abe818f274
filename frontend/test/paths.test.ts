import { describe, expect, it } from 'vitest';
import { hasEscape, pathBytes, shownPath } from '../src/api/paths';
import { importFileName } from '../src/import/importRun';

const ascii = (s: string): number[] => [...s].map((c) => c.charCodeAt(0));
const utf8 = (s: string): number[] => [...new TextEncoder().encode(s)];

describe('carried paths', () => {
  // Carried as the backend writes them: each byte of an ill-formed sequence
  // a NUL and two hex digits.
  it.each([
    ['a GBK file name', '/t/\0C4\0E3\0BA\0C3.pdf', [...ascii('/t/'), 0xc4, 0xe3, 0xba, 0xc3, ...ascii('.pdf')], '/t/你好.pdf'],
    ['a GBK folder', '/t/\0CD\0B6\0B1\0EA/a.pdf', [...ascii('/t/'), 0xcd, 0xb6, 0xb1, 0xea, ...ascii('/a.pdf')], '/t/投标/a.pdf'],
    ['a UTF-8 part beside a GBK one', '/中/\0C4\0E3', [...ascii('/'), ...utf8('中'), ...ascii('/'), 0xc4, 0xe3], '/中/你'],
    ['a Latin-1 byte', '/t/caf\0E9.pdf', [...ascii('/t/caf'), 0xe9, ...ascii('.pdf')], null],
  ])('keeps the bytes of %s and shows them decoded', (_what, path, bytes, shown) => {
    expect(hasEscape(path)).toBe(true);
    expect([...pathBytes(path)]).toEqual(bytes);
    const s = shownPath(path);
    expect(s).not.toContain('\0');
    if (shown !== null) expect(s).toBe(shown);
    else expect(s.startsWith('/t/caf')).toBe(true);
  });

  it('leaves UTF-8 paths and stray NUL characters as they are', () => {
    for (const p of ['/h/投标/a.pdf', '/h/a\0x', '/h/a\u000041', 'two\nlines.pdf']) {
      expect(hasEscape(p)).toBe(false);
      expect(shownPath(p)).toBe(p);
    }
  });

  it('stores the shown last part as the file name', () => {
    expect(importFileName('/t/\0CD\0B6\0B1\0EA/\0C4\0E3.pdf')).toBe('你.pdf');
  });
});
