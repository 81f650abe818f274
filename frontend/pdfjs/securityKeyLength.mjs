// @ts-check
// The key length of the standard security handler, read as the PDF readers
// that open such files read it (qpdf, Acrobat): revision 2 always uses 40
// bits whatever /Length says, and a /Length that is no multiple of 8 or out
// of range is taken as 128 bits. pdf.js used the written value, found the
// empty user password wrong and asked for a password that a file with only
// an owner password has not got. pdf.js's worker builds this in
// (workerPatches.mjs) before its own check of the length.

/**
 * @param {unknown} keyLength the length as written (or pdf.js's default)
 * @param {number} algorithm the handler's /V
 * @param {unknown} revision the handler's /R
 * @returns {unknown} the length to use; pdf.js still refuses a length no reader can use
 */
export function standardKeyLength(keyLength, algorithm, revision) {
  let out = keyLength;
  if (algorithm < 5 && (!Number.isInteger(out) || Number(out) < 40 || Number(out) % 8 !== 0 || Number(out) > 128)) {
    out = 128;
  }
  if (algorithm < 4 && typeof revision === 'number' && revision < 3) out = 40;
  return out;
}
