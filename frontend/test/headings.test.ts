import { describe, expect, it } from 'vitest';
import { buildChapterDrafts } from '../src/chapters/drafts';
import {
  activeHeadingRules,
  buildKeywordRules,
  builtinHeadingRules,
  collectHeadingStarts,
  compileHeadingRule,
  defaultHeadingRules,
  detectPageHeading,
  escapeRegex,
  groupTextLines,
  headingKey,
  normalizeWhitespace,
  splitExtraKeywords,
  type ChapterHeadingRule,
  type HeadingGranularity,
  type TextLine,
} from '../src/chapters/headings';

// Lines from the top of a page down, 20 units apart.
const page = (...texts: string[]): TextLine[] => texts.map((text, i) => ({ text, y: 800 - i * 20 }));

const detect = (
  lines: TextLine[],
  granularity: HeadingGranularity = 'allow_secondary',
  mode: 'bulk_generate' | 'manual_capture' = 'bulk_generate',
  rules = defaultHeadingRules(),
  keywords = '',
) => detectPageHeading(lines, 1, rules, mode, keywords, granularity);

describe('built-in heading rules', () => {
  it.each([
    ['Chapter 1: General', 'english-primary-chapter', 192],
    ['Chapter 1 :', 'english-primary-chapter', 192],
    ['CHAPTER 3 - Scope', 'english-primary-chapter', 192],
    ['Section 2 - Requirements', 'english-primary-section', 187],
    ['Part A - Scope', 'english-primary-part', 184],
    ['Part 2', 'english-primary-part', 184],
    ['Appendix A: Forms', 'english-primary-appendix', 182],
    ['Chapter 12.3 Overview', 'english-secondary-section', 116],
    ['Section 3.2 Network Design', 'english-secondary-section', 116],
    ['第一章 项目概述', 'chinese-primary-chapter', 134],
    ['第12篇 附录', 'chinese-primary-chapter', 134],
    ['第二节 系统架构', 'chinese-secondary-section', 102],
    ['一、项目背景', 'chinese-list-1', 88],
    ['1.2.3 概述', 'chinese-list-1', 88],
    ['（二）范围', 'chinese-list-1', 88],
  ])('%s on line 0 is found by %s with score %i', (text, ruleId, score) => {
    const c = detect(page(text));
    expect(c?.sourceRuleId).toBe(ruleId);
    expect(c?.score).toBe(score);
    expect(c?.usedTopFallback).toBe(false);
  });

  it.each(['Chapter 1. Intro', 'Chapter 1:', 'Part Ab', '12', 'Chapterx 1', 'The chapter 1 summary'])(
    '%s matches no built-in rule',
    (text) => {
      expect(detect(page(text))).toBeNull();
    },
  );

  it('drops the secondary groups under primary_only', () => {
    expect(detect(page('Chapter 12.3 Overview'), 'primary_only')).toBeNull();
    expect(detect(page('第二节 系统架构'), 'primary_only')).toBeNull();
    expect(detect(page('一、项目背景'), 'primary_only')).toBeNull();
    expect(detect(page('第一章 总则'), 'primary_only')?.sourceRuleId).toBe('chinese-primary-chapter');
  });

  it('raises the secondary groups under prefer_finer', () => {
    expect(detect(page('第二节 系统架构'), 'prefer_finer')?.score).toBe(120);
    expect(detect(page('第二节 系统架构'), 'allow_secondary')?.score).toBe(102);
    expect(detect(page('一、项目背景'), 'prefer_finer')?.score).toBe(88);
  });
});

describe('scoring', () => {
  it('follows the position, length and list terms', () => {
    expect(detect(page('x', '第一章 项目概述'))?.score).toBe(86 + 20 + 24);
    expect(detect(page('a', 'b', 'c', 'd', '一、项目背景'))?.score).toBe(64 + 8 - 28);
    const long49 = 'Chapter 1 ' + 'x'.repeat(39);
    const long73 = 'Chapter 1 ' + 'x'.repeat(63);
    expect(detect(page(long49))?.score).toBe(192 - 12);
    expect(detect(page(long73))?.score).toBe(192 - 24);
  });

  it('looks at the first ten lines only, and the fallback at the first four', () => {
    const lines = page('12', '2024', 'ab', '招标文件', ...Array.from({ length: 8 }, (_, i) => `正文 ${i}`), '第一章 总则');
    expect(detect(lines)).toBeNull();
    const fallback = detect(lines, 'allow_secondary', 'manual_capture');
    expect(fallback).toMatchObject({ text: '招标文件', lineIndex: 3, score: 36 + 12, usedTopFallback: true, sourceRuleId: null });
    expect(detect(page('x'.repeat(43), '12', '2026'), 'allow_secondary', 'manual_capture')).toBeNull();
    // A dotted number is a list item, not a bare number.
    expect(detect(page('3.1'))?.sourceRuleId).toBe('chinese-list-1');
    expect(detect(page('封面'), 'allow_secondary', 'manual_capture')).toBeNull();
    expect(detect(page('招标书'), 'allow_secondary', 'manual_capture')?.score).toBe(60);
  });

  it('prefers the higher score, then the earlier line, then the shorter text, then the earlier rule', () => {
    // Two rules match one line: the higher-scoring one wins.
    const two: ChapterHeadingRule[] = [
      { ...defaultHeadingRules()[5]!, id: 'a' },
      { id: 'kw', name: 'kw', group: 'custom', enabled: true, priority: 200, ruleType: 'includes', pattern: '概述', example: '' },
    ];
    expect(detect(page('第一章 项目概述'), 'allow_secondary', 'bulk_generate', two)?.sourceRuleId).toBe('kw');
    // Equal scores: the rule earlier in active order (priority, then name).
    const tie: ChapterHeadingRule[] = [
      { id: 'b', name: 'B', group: 'custom', enabled: true, priority: 70, ruleType: 'prefix', pattern: '招标', example: '' },
      { id: 'a', name: 'A', group: 'custom', enabled: true, priority: 70, ruleType: 'includes', pattern: '文件', example: '' },
    ];
    expect(detect(page('招标文件'), 'allow_secondary', 'bulk_generate', tie)?.sourceRuleId).toBe('a');
    // The same rule on two lines: the upper line scores more.
    expect(detect(page('第一章 甲', '第二章 乙'))?.lineIndex).toBe(0);
  });
});

describe('rule lists', () => {
  it('splits extra keywords on ASCII commas, semicolons and line feeds only', () => {
    expect(splitExtraKeywords('技术规格, 商务条款;附件')).toEqual(['技术规格', '商务条款', '附件']);
    expect(splitExtraKeywords('技术规格，商务条款')).toEqual(['技术规格，商务条款']);
    expect(splitExtraKeywords(' a \n\n  b  c ;,')).toEqual(['a', 'b c']);
    expect(buildKeywordRules('甲,乙').map((r) => [r.id, r.name, r.priority, r.ruleType])).toEqual([
      ['custom-keyword-0', '附加关键词 / 甲', 74, 'includes'],
      ['custom-keyword-1', '附加关键词 / 乙', 74, 'includes'],
    ]);
  });

  it('keeps enabled rules with a pattern, sorted by priority then name', () => {
    const rules: ChapterHeadingRule[] = [
      { id: 'off', name: 'off', group: 'custom', enabled: false, priority: 999, ruleType: 'prefix', pattern: 'x', example: '' },
      {
        id: 'blank',
        name: 'blank',
        group: 'custom',
        enabled: true,
        priority: 999,
        ruleType: 'prefix',
        pattern: ' \u3000 ',
        example: '',
      },
      {
        id: 'z',
        name: 'Z',
        group: 'custom',
        enabled: true,
        priority: 70,
        ruleType: 'prefix',
        pattern: '  a\u00a0 b ',
        example: '',
      },
    ];
    const active = activeHeadingRules(rules, '附加');
    expect(active.map((r) => r.id)).toEqual(['custom-keyword-0', 'z']);
    expect(active[1]!.pattern).toBe('a b');
  });

  it('escapes custom patterns and refuses broken regular expressions', () => {
    expect(escapeRegex('a.b*c(d)[e]{f}|g^$?+\\')).toBe('a\\.b\\*c\\(d\\)\\[e\\]\\{f\\}\\|g\\^\\$\\?\\+\\\\');
    const prefix = compileHeadingRule({ ...buildKeywordRules('1.1 (范围)')[0]!, ruleType: 'prefix' })!;
    expect(prefix.test('1.1 (范围) 说明')).toBe(true);
    expect(prefix.test('1x1 (范围)')).toBe(false);
    expect(prefix.test('见 1.1 (范围)')).toBe(false);
    const broken: ChapterHeadingRule = { ...builtinHeadingRules[0]!, pattern: '^(chapter' };
    expect(compileHeadingRule(broken)).toBeNull();
    expect(
      detect(page('Chapter 1: General'), 'allow_secondary', 'bulk_generate', [broken, ...defaultHeadingRules()])?.score,
    ).toBe(192);
  });

  it('matches case-insensitively with Unicode folding', () => {
    const rule = buildKeywordRules('ÉTUDE')[0]!;
    expect(compileHeadingRule(rule)!.test('étude générale')).toBe(true);
  });
});

// Text items as pdf.js 4.10 gives them for pages printed by Chromium (one
// glyph per item, blank items of their own, radicals from the font's
// ToUnicode map) and by LibreOffice (runs); positions, widths and sizes as
// read from such files.
type Item = { str: string; dir: string; transform: number[]; width: number; height: number; fontName: string; hasEOL: boolean };
const glyph = (str: string, x: number, y: number, width: number, size: number): Item => ({
  str,
  dir: 'ltr',
  transform: [size, 0, 0, size, x, y],
  width,
  height: str.trim() ? size : 0,
  fontName: 'g_d0_f1',
  hasEOL: false,
});
// A run of CJK glyphs, one item each, every glyph one em wide.
const cjk = (text: string, x: number, y: number, size: number): Item[] =>
  [...text].map((ch, i) => glyph(ch, x + i * size, y, size, size));
const eol = (x: number, y: number, size: number): Item => ({ ...glyph('', x, y, 0, size), hasEOL: true });
const linesOf = (items: readonly unknown[]) => groupTextLines({ items }).map((l) => l.text);

describe('text lines', () => {
  it('normalises every kind of white space', () => {
    expect(normalizeWhitespace('\u3000第一章\u00a0\u00a0 总则\ufeff\t')).toBe('第一章 总则');
    expect(headingKey(' Technical  SPECIFICATION ')).toBe('technical specification');
  });

  it.each<[string, unknown[], string]>([
    [
      'a chapter heading of one glyph per item, with a blank item and radicals',
      [
        eol(63, 751.17, 18),
        ...cjk('第⼀章', 63, 751.17, 18),
        glyph(' ', 117, 751.17, 8.36, 18),
        ...cjk('总则', 123.27, 751.17, 18),
      ],
      '第一章 总则',
    ],
    [
      'a numbered sub-heading of glyphs a hair less than an em apart',
      [
        glyph('2.2', 63, 749.67, 24.79, 13.99),
        glyph(' ', 87.79, 749.67, 6.49, 13.99),
        ...[...'⾼压开关柜要求'].map((ch, i) => glyph(ch, 92.66 + i * 13.99, 749.67, 14, 13.99)),
      ],
      '2.2 高压开关柜要求',
    ],
    [
      'the same heading as runs',
      [glyph('2.2', 56.8, 747.39, 22.2, 14), glyph(' ', 79, 747.39, 4.5, 14), glyph('高压开关柜要求', 83.5, 747.39, 98, 14)],
      '2.2 高压开关柜要求',
    ],
    [
      'a number drawn digit by digit and a word gap without a blank item',
      [
        glyph('1', 63, 700, 8.9, 14),
        glyph('.', 71.9, 700, 4.45, 14),
        glyph('1', 76.35, 700, 8.9, 14),
        glyph('.', 85.25, 700, 4.45, 14),
        glyph('1', 89.7, 700, 8.9, 14),
        ...cjk('概述', 103, 700, 14),
      ],
      '1.1.1 概述',
    ],
    [
      "Latin words one per item, a word split by kerning, a blank at an item's end",
      [
        glyph('Technical', 63, 700, 44, 10),
        glyph('Spec', 110, 700, 21, 10),
        glyph('ification', 131.1, 700, 39, 10),
        glyph('Part ', 175, 700, 24, 10),
        glyph('2', 199, 700, 5.6, 10),
      ],
      'Technical Specification Part 2',
    ],
    [
      'full-width punctuation touching its neighbours',
      [glyph('4.2.2', 63, 700, 30.5, 12), glyph(' ', 93.5, 700, 3.9, 12), ...cjk('管道（含保温），', 97.4, 700, 12)],
      '4.2.2 管道（含保温），',
    ],
    [
      'a table row with blank items between its cells',
      [
        eol(69.75, 630.42, 10.5),
        glyph('13', 69.75, 630.42, 13.36, 10.5),
        glyph(' ', 83.11, 630.42, 27.19, 10.5),
        ...cjk('静态转换开关', 103.5, 630.42, 10.5),
        glyph(' ', 166.5, 630.42, 17, 10.5),
        glyph('2000kW', 179.25, 630.42, 43.88, 10.5),
        glyph(' ', 223.13, 630.42, 17.01, 10.5),
        glyph('⽶', 235.89, 630.42, 10.5, 10.5),
        glyph('127', 269.64, 630.42, 20.04, 10.5),
        ...cjk('含安装', 303.39, 630.42, 10.5),
      ],
      '13 静态转换开关 2000kW 米 127 含安装',
    ],
    [
      'a table row whose Latin and CJK cells sit on baselines 0.23 em apart',
      [
        glyph('13', 56.8, 669.49, 13.37, 10.5),
        glyph('静态转换开关', 137.1, 667.09, 63, 10.5),
        glyph('2000kW', 217.4, 669.49, 43.85, 10.5),
        glyph('米', 297.7, 667.09, 10.5, 10.5),
        glyph('127', 378.1, 669.49, 19.97, 10.5),
        glyph('含安装', 458.4, 667.09, 31.5, 10.5),
      ],
      '13 静态转换开关 2000kW 米 127 含安装',
    ],
    [
      'a running header and a page number on one baseline',
      [
        ...cjk('⻘⽯数据中⼼项⽬', 56.68, 802.17, 9),
        glyph(' ', 128.68, 802.17, 2.69, 9),
        ...cjk('技术规格书', 130.7, 802.17, 9),
        glyph(' ', 175.7, 802.17, 448.65, 9),
        glyph('第', 512.19, 802.17, 9, 9),
        glyph(' ', 521.19, 802.17, 2.7, 9),
        glyph('2', 523.22, 802.17, 5, 9),
        glyph(' ', 528.21, 802.17, 2.7, 9),
        glyph('⻚', 530.24, 802.17, 9, 9),
      ],
      '青石数据中心项目 技术规格书 第 2 页',
    ],
    ['items that arrive out of reading order', [...cjk('总则', 123.27, 751, 18), ...cjk('第一章', 63, 751, 18)], '第一章 总则'],
    ['a text drawn twice for bold', [...cjk('第一章', 63, 751, 18), ...cjk('第一章', 63.4, 751, 18)], '第一章'],
    [
      'vertical text, top to bottom',
      ['总', '则'].map((ch, i) => ({ ...glyph(ch, 500, 700 - i * 12, 12, 12), dir: 'ttb', height: 12 })),
      '总则',
    ],
    [
      'items without a width, joined as they come',
      [
        { str: '第一章', transform: [1, 0, 0, 1, 0, 700] },
        { str: '总则', transform: [1, 0, 0, 1, 40, 700] },
      ],
      '第一章 总则',
    ],
  ])('joins %s', (_, items, text) => {
    expect(linesOf(items)).toEqual([text]);
  });

  it('groups items by baseline with a tolerance of their font size, top first', () => {
    // A cover line at 24 pt whose Latin part sits 5.5 units above its CJK
    // part (a fixed 3 units split it), and lines of 6 pt text 7.2 units
    // apart.
    const items = [
      ...cjk('正文', 63, 500, 6),
      glyph('QS-2026', 175, 705.5, 100, 24),
      ...cjk('招标编号：', 55, 700, 24),
      ...cjk('脚注', 63, 492.8, 6),
      { type: 'beginMarkedContent' },
      glyph('', 63, 400, 0, 10),
      glyph('  ', 63, 300, 5, 10),
    ];
    expect(groupTextLines({ items })).toEqual([
      { text: '招标编号：QS-2026', y: 700 },
      { text: '正文', y: 500 },
      { text: '脚注', y: 492.8 },
    ]);
    expect(groupTextLines({ items: [{ str: 'no matrix' }] })).toEqual([{ text: 'no matrix', y: 0 }]);
  });
});

describe('document scan', () => {
  const pages = (texts: Record<number, string[]>, count: number) =>
    Array.from({ length: count }, (_, i) => ({ page: i + 1, lines: page(...(texts[i + 1] ?? ['正文内容'])) }));

  it('keeps a running header only on the first page of its run', () => {
    const texts: Record<number, string[]> = {};
    for (let p = 2; p <= 9; p++) texts[p] = ['Part 1 Technical Specification', '正文'];
    const starts = collectHeadingStarts(pages(texts, 10), defaultHeadingRules(), '', 'allow_secondary');
    expect(starts).toEqual([{ page: 2, title: 'Part 1 Technical Specification', sourceMeta: '标题模式 / 英文主标题 / Part' }]);
  });

  it('ends a run at a page without a candidate, and at a different heading', () => {
    const texts = { 3: ['第一章 总则'], 5: ['第一章 总则'], 6: ['第二章 技术要求'], 7: ['第一章 总则'] };
    const starts = collectHeadingStarts(pages(texts, 8), defaultHeadingRules(), '', 'allow_secondary');
    expect(starts.map((s) => s.page)).toEqual([3, 5, 6, 7]);
  });

  it('compares headings by their key, and names keyword rules in the note', () => {
    const texts = { 1: ['技术规格 书'], 2: ['技术规格   书'], 4: ['商务条款'] };
    const starts = collectHeadingStarts(pages(texts, 4), [], '技术规格, 商务条款', 'primary_only');
    expect(starts).toEqual([
      { page: 1, title: '技术规格 书', sourceMeta: '标题模式 / 附加关键词 / 技术规格' },
      { page: 4, title: '商务条款', sourceMeta: '标题模式 / 附加关键词 / 商务条款' },
    ]);
    const unnamed: ChapterHeadingRule = {
      id: 'u',
      name: '',
      group: 'custom',
      enabled: true,
      priority: 60,
      ruleType: 'prefix',
      pattern: '附录',
      example: '',
    };
    expect(collectHeadingStarts([{ page: 1, lines: page('附录一') }], [unnamed], '', 'allow_secondary')[0]!.sourceMeta).toBe(
      '标题模式',
    );
  });
});

describe('control characters in page text', () => {
  it('become "_" in the heading drawn from the page, and in the chapter name', () => {
    const found = detect(page('第一章\u0003 总则\u007f', '正文\u0085内容'));
    expect(found?.text).toBe('第一章_ 总则_');
    const drafts = buildChapterDrafts([{ page: 1, title: 'Chapter 1\u0001\u009fIntro' }], 3, 'rule_generated');
    expect(drafts[0]?.name).toBe('Chapter 1__Intro');
  });
});
