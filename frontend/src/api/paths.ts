// Paths as the backend carries them (src/shell/path_text.hpp describes the
// form): a path's bytes where they are UTF-8, and for each byte of an
// ill-formed sequence a NUL character followed by the byte in two
// upper-case hex digits. No path holds a NUL byte, so an escape never stands
// for a real name, and a UTF-8 path is its own carried form.
//
// The page keeps a path in the carried form it came in (from the dialog, a
// folder scan or a stored document) and hands it back unchanged: only the
// backend and the window's web-process module open files. "/" is never
// escaped, so carried paths split and join at "/" as their bytes do.
// shownPath() is for showing only.

const ESCAPE = /\u0000([89A-F][0-9A-F])/;
const ESCAPES = /\u0000([89A-F][0-9A-F])/g;

export function hasEscape(carried: string): boolean {
  return ESCAPE.test(carried);
}

const encoder = new TextEncoder();

// The path's bytes.
export function pathBytes(carried: string): Uint8Array {
  const out: number[] = [];
  let last = 0;
  for (const m of carried.matchAll(ESCAPES)) {
    out.push(...encoder.encode(carried.slice(last, m.index)));
    out.push(parseInt(m[1]!, 16));
    last = m.index + m[0].length;
  }
  out.push(...encoder.encode(carried.slice(last)));
  return Uint8Array.from(out);
}

let gbk: TextDecoder | null | undefined;
function gbkDecoder(): TextDecoder | null {
  if (gbk === undefined) {
    try {
      gbk = new TextDecoder('gbk');
    } catch {
      gbk = null;
    }
  }
  return gbk;
}

function shownPart(part: string): string {
  if (!hasEscape(part)) return part;
  const bytes = pathBytes(part);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return (gbkDecoder() ?? new TextDecoder('utf-8')).decode(bytes);
  }
}

// The path as a person reads it: each "/"-separated part as UTF-8 when it
// is, else decoded as GBK (what GBK cannot read shows as U+FFFD).
export function shownPath(carried: string): string {
  if (!hasEscape(carried)) return carried;
  return carried.split('/').map(shownPart).join('/');
}
