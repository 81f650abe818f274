// The MD5 digest of a file's bytes, computed in the page by a WebAssembly
// implementation.
import { md5 } from 'hash-wasm';

// RFC 1321 digest of the bytes as 32 lower-case hexadecimal digits.
export function md5Hex(bytes: Uint8Array): Promise<string> {
  return md5(bytes);
}
