// A scripted stand-in for the command client (src/api/invoke.ts) in the unit
// tests: every call is recorded in order, and answered by the handler of its
// command (the document list by fields by the list's handler, see asColumns); a
// command without a handler fails, and so does a call the command
// contract does not allow (an undeclared or mistyped argument key). A test keeps the script in
// vi.hoisted so that it outlives vi.resetModules:
//
//   const script = vi.hoisted((): Script => ({ handlers: new Map(), calls: [] }));
//   vi.mock('../src/api/invoke', async () => (await import('./support/scriptedInvoke')).scriptedInvoke(script));
import { vi } from 'vitest';
import { contractFault } from './contractCheck';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Script {
  handlers: Map<string, Handler>;
  calls: { cmd: string; args: Record<string, unknown> }[];
}

// The document list by fields (list_document_rows) of the records a test's
// list_documents handler answers, written as the backend writes it: the
// same documents, so a test scripts the document list once.
const PLAIN = [
  'id',
  'project_id',
  'file_name',
  'page_count',
  'file_size',
  'md5',
  'discipline_id',
  'subdiscipline_id',
  'matched_rule_id',
];
const FIELD_ORDER = [
  'id',
  'project_id',
  'file_path',
  'file_name',
  'page_count',
  'file_size',
  'md5',
  'imported_at',
  'document_type',
  'classification_level',
  'discipline_id',
  'subdiscipline_id',
  'classification_status',
  'classification_source',
  'matched_rule_id',
];
export function asColumns(docs: readonly Record<string, unknown>[]): Record<string, unknown> {
  const table = (): { texts: string[]; at: number[]; index: (t: string) => number } => {
    const texts: string[] = [];
    const seen = new Map<string, number>();
    return {
      texts,
      at: [],
      index: (t) => {
        if (!seen.has(t)) seen.set(t, texts.push(t) - 1);
        return seen.get(t)!;
      },
    };
  };
  const out: Record<string, unknown> = { count: docs.length };
  for (const f of FIELD_ORDER) {
    if (PLAIN.includes(f)) {
      out[f] = docs.map((d) => d[f]);
    } else {
      const t = table();
      for (const d of docs) {
        const v = String(d[f]);
        if (f !== 'file_path') {
          t.at.push(t.index(v));
          continue;
        }
        // The folder when the path ends in the name after an ASCII character.
        const name = String(d.file_name);
        const folder = v.endsWith(name) ? v.slice(0, v.length - name.length) : null;
        const whole = folder === null || (folder.length > 0 && folder.charCodeAt(folder.length - 1) >= 0x80);
        t.at.push(whole ? -1 - t.index(v) : t.index(folder));
      }
      out[f] = { texts: t.texts, at: t.at };
    }
  }
  return out;
}

// A reply's JSON text as the backend writes it; the document list by
// fields with each field on a line of its own.
export function replyText(reply: unknown): string {
  if (reply === null || typeof reply !== 'object' || !('count' in reply) || !('file_path' in reply)) {
    return JSON.stringify(reply ?? null);
  }
  const { count, ...fields } = reply as Record<string, unknown>;
  const lines = Object.entries(fields).map(([k, v]) => `\n,${JSON.stringify(k)}:${JSON.stringify(v)}`);
  return `{"count":${String(count)}${lines.join('')}\n}`;
}

// The mocked module, answering from `script`.
export function scriptedInvoke(script: Script) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    script.calls.push({ cmd, args });
    const fault = contractFault(cmd, args);
    if (fault) throw new Error(`call outside the command contract: ${fault}`);
    const handler = script.handlers.get(cmd);
    if (!handler && cmd === 'list_document_rows' && script.handlers.has('list_documents')) {
      return asColumns((await script.handlers.get('list_documents')!(args)) as Record<string, unknown>[]);
    }
    if (!handler) throw new Error(`no handler for ${cmd}`);
    return handler(args);
  });
  return {
    invoke,
    invokeUnparsed: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => replyText(await invoke(cmd, args))),
  };
}
