// Look-alike ideographs in page text and bookmark titles.
import { existsSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { foldLookalikes, isUnifiedIdeograph } from '../src/text/lookalikes';

const RANGES: [number, number][] = [
  [0x2e80, 0x2eff],
  [0x2f00, 0x2fdf],
  [0xf900, 0xfaff],
  [0x2f800, 0x2fa1f],
];
const inRanges = (c: number) => RANGES.some(([a, b]) => c >= a && c <= b);

describe('look-alike folding', () => {
  it.each([
    ['Kangxi radicals as a font names them', '2.2 ⾼压开关柜要求', '2.2 高压开关柜要求'],
    ['', '1.4.1 冷通道接⼝', '1.4.1 冷通道接口'],
    ['', '3.3 招标⼈说明', '3.3 招标人说明'],
    ['radicals supplement', '⻘⽯数据中⼼项⽬ 第 2 ⻚', '青石数据中心项目 第 2 页'],
    ['compatibility ideographs', '\uf900\ufa10 \u{2f800}', '豈塚 丽'],
    ['full-width punctuation and forms stay', '（一）范围，说明：ＡＢＣ１２３　。、', '（一）范围，说明：ＡＢＣ１２３　。、'],
    ['a radical with no ideograph of its own stays', '\u2e80\u2ff0\u2fd5', '\u2e80\u2ff0\u9fa0'],
    ['compatibility ideographs that are unified ideographs stay', '\ufa0e\ufa0f', '\ufa0e\ufa0f'],
    ['other look-alikes outside these blocks stay', 'ﬁ ㈠ ⅱ ㎡ ', 'ﬁ ㈠ ⅱ ㎡ '],
  ])('%s', (_, text, want) => {
    expect(foldLookalikes(text)).toBe(want);
  });

  it('maps every character of the blocks to a unified ideograph or leaves it, and touches nothing else', () => {
    for (let c = 0; c <= 0x2ffff; c++) {
      if (c >= 0xd800 && c <= 0xdfff) continue;
      const ch = String.fromCodePoint(c);
      const out = foldLookalikes(ch);
      if (!inRanges(c)) {
        if (out !== ch) throw new Error(`U+${c.toString(16)} changed`);
        continue;
      }
      expect(out === ch || isUnifiedIdeograph(out), `U+${c.toString(16)}`).toBe(true);
      const nfkc = ch.normalize('NFKC');
      if (c >= 0x2f00 && isUnifiedIdeograph(nfkc)) expect(out, `U+${c.toString(16)}`).toBe(nfkc);
    }
  });

  // Unicode's own list of the ideographs the radicals stand for.
  const equivalents = '/usr/share/unicode/EquivalentUnifiedIdeograph.txt';
  it.runIf(existsSync(equivalents))('folds every radical to its equivalent unified ideograph', () => {
    let seen = 0;
    for (const line of readFileSync(equivalents, 'utf8').split('\n')) {
      const m = /^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*([0-9A-F]+)/.exec(line);
      if (!m) continue;
      const last = parseInt(m[2] ?? m[1]!, 16);
      for (let c = parseInt(m[1]!, 16); c <= last; c++) {
        if (c < 0x2e80 || c > 0x2fdf) continue;
        expect(foldLookalikes(String.fromCodePoint(c)), `U+${c.toString(16)}`).toBe(String.fromCodePoint(parseInt(m[3]!, 16)));
        seen += 1;
      }
    }
    expect(seen).toBeGreaterThan(300);
  });
});
