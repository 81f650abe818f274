// A command's JSON reply as sent: its text, or in the window the UTF-8 bytes
// of a long one; an empty reply is null.
const decoder = new TextDecoder();

export function parseReplyText(text: unknown): unknown {
  if (text instanceof Uint8Array) return text.length === 0 ? null : JSON.parse(decoder.decode(text));
  if (typeof text !== 'string') return text ?? null;
  return text.length === 0 ? null : JSON.parse(text);
}
