// The page's failure texts are Chinese: its own table, and what it makes of
// pdf.js's and the browser's English. The phrases are read from pdf.js's
// own build (every message its exceptions are thrown with) and from the
// system's error texts, so a new phrase of a new pdf.js is checked too.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { pdfjsDir } from '../pdfjs/workerPatches.mjs';
import { PAGE_FAILURE_TEXTS, UNKNOWN_FAILURE_TEXT, userErrorText } from '../src/text/failureTexts';
import { CommandError } from '../src/api/invoke';

// [exception name, message] of every `throw new X("...")` in pdf.js's builds.
function pdfjsThrows(): [string, string][] {
  const out = new Map<string, [string, string]>();
  for (const file of ['pdf.worker.mjs', 'pdf.mjs']) {
    const source = readFileSync(join(pdfjsDir, 'build', file), 'utf8');
    for (const m of source.matchAll(/new (\w*(?:Exception|Error))\((["'`])([^"'`$]{6,})\2/g)) {
      out.set(`${m[1]}:${m[3]}`, [m[1]!, m[3]!]);
    }
  }
  return [...out.values()];
}

const systemTexts = (): string[] =>
  execFileSync('python3', ['-c', 'import os\nfor i in range(1, 134): print(os.strerror(i))'], { encoding: 'utf8' })
    .split('\n')
    .filter((t) => t && !t.startsWith('Unknown error'));

const HAS_CJK = /[\u3400-\u9fff]/;

describe("the page's failure texts", () => {
  const thrown = pdfjsThrows();
  const phrases = [...thrown.map(([, m]) => m), ...systemTexts()].map((p) => p.toLowerCase());
  // The English goes to the console, which is not what is under test here.
  beforeAll(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));

  it('read the libraries', () => {
    // pdf.js throws hundreds of distinct messages; the system has a hundred texts.
    expect(thrown.length).toBeGreaterThan(100);
    expect(phrases).toContain('invalid page request.');
    expect(phrases).toContain('no space left on device');
  });

  it('are Chinese and carry no library phrase', () => {
    for (const text of PAGE_FAILURE_TEXTS) {
      expect(HAS_CJK.test(text), text).toBe(true);
      const lower = text.toLowerCase();
      expect(
        phrases.filter((p) => lower.includes(p)),
        text,
      ).toEqual([]);
    }
  });

  it("put every message pdf.js throws into Chinese, with a name's own text where it has one", () => {
    for (const [name, message] of thrown) {
      const err = Object.assign(new Error(message), { name });
      const text = userErrorText(err);
      expect(HAS_CJK.test(text), `${name}: ${message} -> ${text}`).toBe(true);
      expect(text.toLowerCase().includes(message.toLowerCase()), `${name}: ${message}`).toBe(false);
    }
    const cases: [unknown, string][] = [
      [Object.assign(new Error('No password given'), { name: 'PasswordException' }), '此 PDF 受密码保护，无法预览'],
      [Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' }), 'PDF 文件已损坏，无法预览'],
      [new Error('Invalid page request.'), '页码超出文件的页数'],
      [new Error('Worker was destroyed'), '预览已停止'],
      [new TypeError("Cannot read properties of undefined (reading 'x')"), UNKNOWN_FAILURE_TEXT],
    ];
    for (const [err, text] of cases) expect(userErrorText(err)).toBe(text);
  });

  it("leave the backend's texts and Chinese as they are", () => {
    const backend = new CommandError('导入PDF失败: 关联的记录不存在或仍被引用（外键约束，数据库错误码 787）', 'refusal');
    expect(userErrorText(backend)).toBe(backend.message);
    expect(userErrorText(new CommandError('Command No_such not found'))).toBe('Command No_such not found');
    expect(userErrorText('文件在读取期间已被修改')).toBe('文件在读取期间已被修改');
  });
});
