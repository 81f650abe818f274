// The characters a name may not carry: the control characters (C0, C1 and
// DEL), which page text and file names sometimes hold, and for file names
// the seven a file system refuses and the two path separators. Each becomes
// "_". The backend cleans the names it computes by the same rule.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/gu;
const UNSAFE_IN_NAME = /[\u0000-\u001f\u007f-\u009f<>:"|?*]/gu;
const UNSAFE_IN_FILE_NAME = /[\u0000-\u001f\u007f-\u009f<>:"|?*/\\]/gu;
// The Unicode White_Space property, as the backend trims names.
const EDGE_WHITE_SPACE =
  /^[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/gu;

export function replaceControlCharacters(text: string): string {
  return text.replace(CONTROL, '_');
}

// White space at both ends goes first, so that a tab or line break around a
// name is dropped rather than kept as "_"; separators stay.
export function cleanNameText(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, '').replace(UNSAFE_IN_NAME, '_');
}

// The same for one folder or file name: the separators become "_" too.
export function cleanFileNamePart(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, '').replace(UNSAFE_IN_FILE_NAME, '_');
}
