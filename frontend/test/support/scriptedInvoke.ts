// A scripted stand-in for the command client (src/api/invoke.ts) in the unit
// tests: every call is recorded in order, and answered by the handler of its
// command (the lean document list by the list's handler, see asRows); a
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

// The lean document list (list_document_rows) of the records a test's
// list_documents handler answers, written as the backend writes it: the
// same rows, so a test scripts the document list once.
const DOCUMENT_COLUMNS = [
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
function asRows(docs: readonly Record<string, unknown>[]): { columns: string[]; rows: unknown[][] } {
  return { columns: DOCUMENT_COLUMNS, rows: docs.map((d) => DOCUMENT_COLUMNS.map((c) => d[c])) };
}

// A reply's JSON text as the backend writes it; the lean document list with
// each row on a line of its own.
export function replyText(reply: unknown): string {
  if (reply === null || typeof reply !== 'object' || !('rows' in reply) || !('columns' in reply)) {
    return JSON.stringify(reply ?? null);
  }
  const { columns, rows } = reply as { columns: unknown[]; rows: unknown[][] };
  const lines = rows.map((r, i) => `\n${i > 0 ? ',' : ''}${JSON.stringify(r)}`).join('');
  return `{"columns":${JSON.stringify(columns)},"rows":[${lines}\n]}`;
}

// The mocked module, answering from `script`.
export function scriptedInvoke(script: Script) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    script.calls.push({ cmd, args });
    const fault = contractFault(cmd, args);
    if (fault) throw new Error(`call outside the command contract: ${fault}`);
    const handler = script.handlers.get(cmd);
    if (!handler && cmd === 'list_document_rows' && script.handlers.has('list_documents')) {
      return asRows((await script.handlers.get('list_documents')!(args)) as Record<string, unknown>[]);
    }
    if (!handler) throw new Error(`no handler for ${cmd}`);
    return handler(args);
  });
  return {
    invoke,
    invokeUnparsed: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => replyText(await invoke(cmd, args))),
  };
}
