// The page's map of commands (src/api/commands.ts) against the backend's
// command table: the same names, argument keys, argument types and reply
// records. The backend prints its declarations with
// `quillstone-headless --contract` (built by scripts/build.sh). They also
// list each command's failure texts, which the page's map does not carry:
// the page shows a failure's text as it comes, and the backend's tests check
// the texts against the lists. The same holds for the records' fields
// (`--records`) and the limits the page pairs with the backend's
// (`--limits`).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { commandContract } from '../src/api/commands';
import { pluginContract } from '../src/api/plugins';
import { CHAPTER_CUT_TEXTS } from '../src/export/pdfCut';
import { BACKEND_LIMITS, MAX_DIRECT_TEXT } from '../src/limits';
import { contractFault } from './support/contractCheck';

const headless = process.env.QS_HEADLESS_BIN ?? fileURLToPath(new URL('../../build/quillstone-headless', import.meta.url));

describe('command contract', () => {
  it('matches the backend command table name by name and key by key', () => {
    const printed = JSON.parse(execFileSync(headless, ['--contract'], { encoding: 'utf8' })) as Record<
      string,
      { failures: unknown }
    >;
    const backend = Object.fromEntries(Object.entries(printed).map(([name, { failures: _, ...entry }]) => [name, entry]));
    expect(commandContract).toEqual(backend);
  });

  // The plugin calls the page types (src/api/plugins.ts) are the ones the
  // shell's plugins declare, with the same argument keys, types and replies.
  it("matches the plugins' declared commands call by call", () => {
    const backend: unknown = JSON.parse(execFileSync(headless, ['--plugins'], { encoding: 'utf8' }));
    expect(pluginContract).toEqual(backend);
  });

  // The page refuses a chapter's cut before it asks for it (every entry of
  // an export is checked before the first file is written), with the cut's
  // own texts.
  it("refuses a chapter's cut with texts the cut declares", () => {
    const printed = JSON.parse(execFileSync(headless, ['--contract'], { encoding: 'utf8' })) as Record<
      string,
      { failures: string[] }
    >;
    for (const cmd of ['extract_pdf_chapters', 'extract_pdf_pages'])
      expect(printed[cmd]!.failures, cmd).toEqual(expect.arrayContaining(Object.values(CHAPTER_CUT_TEXTS)));
  });

  // The page's record types (src/api/records.ts) carry the fields of the
  // backend's records, no more and no fewer, in the same order.
  it('gives each record the fields the backend writes', () => {
    const backend = JSON.parse(execFileSync(headless, ['--records'], { encoding: 'utf8' })) as Record<string, string[]>;
    const file = fileURLToPath(new URL('../src/api/records.ts', import.meta.url));
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest);
    const page: Record<string, string[]> = {};
    source.forEachChild((node) => {
      if (!ts.isInterfaceDeclaration(node) || !(node.name.text in backend)) return;
      page[node.name.text] = node.members.flatMap((m) =>
        ts.isPropertySignature(m) && ts.isIdentifier(m.name) ? [m.name.text] : [],
      );
    });
    expect(page).toEqual(backend);
  });

  // The page's limits that stand on the backend's (src/limits.ts against
  // src/shell/limits.hpp): the same values, and the page within them.
  it("keeps the page's limits in step with the backend's", () => {
    const backend = JSON.parse(execFileSync(headless, ['--limits'], { encoding: 'utf8' })) as Record<string, number>;
    expect(BACKEND_LIMITS).toEqual(backend);
    // A call text of MAX_DIRECT_TEXT UTF-16 units is at most three bytes of
    // UTF-8 each, after the call number.
    expect(4 + 3 * MAX_DIRECT_TEXT).toBeLessThanOrEqual(backend.kMaxCallFrame!);
  });

  it('refuses, in the scripted client, a call the contract does not allow', () => {
    const cases: [string, Record<string, unknown>, string | null][] = [
      ['create_project', { name: 'p', description: null, templateId: undefined }, null],
      ['create_project', { name: 'p', templateID: 1 }, 'create_project: undeclared argument templateID'],
      ['create_project', { description: 'd' }, 'create_project: missing argument name'],
      ['delete_project', { id: '1' }, 'delete_project: argument id is not i64'],
      ['delete_project', { id: 1.5 }, 'delete_project: argument id is not i64'],
      ['set_package_items', { packageId: 1, sectionIds: [1, 'x'] }, 'set_package_items: argument sectionIds is not i64[]'],
      ['save_pdf_bytes', { filePath: '/x', data: [1, 2] }, 'save_pdf_bytes: argument data is not bytes'],
      ['list_project', {}, 'list_project: no such command'],
      ['plugin:dialog|open', { options: {} }, null],
      ['plugin:dialog|message', { options: { kind: 'info' } }, 'plugin:dialog|message: missing argument message'],
      ['plugin:fs|read_file', { path: '/x', digest: 'md5' }, 'plugin:fs|read_file: undeclared argument digest'],
      ['plugin:dialog|pick', {}, 'plugin:dialog|pick: no such command'],
    ];
    for (const [cmd, args, fault] of cases) expect(contractFault(cmd, args), cmd).toBe(fault);
  });
});
