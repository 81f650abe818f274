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

describe('text lines', () => {
  it('normalises every kind of white space', () => {
    expect(normalizeWhitespace('\u3000第一章\u00a0\u00a0 总则\ufeff\t')).toBe('第一章 总则');
    expect(headingKey(' Technical  SPECIFICATION ')).toBe('technical specification');
  });

  it('groups items less than 3 units apart into one line, in arrival order, top first', () => {
    const item = (str: string, y: number) => ({ str, transform: [1, 0, 0, 1, 0, y] });
    const lines = groupTextLines({
      items: [
        item('总则', 700),
        item('第一章', 702.9),
        item('', 400),
        { type: 'beginMarkedContent' },
        item('页脚', 40),
        item('  ', 50),
        item('正文', 697),
      ],
    });
    expect(lines).toEqual([
      { text: '总则 第一章', y: 700 },
      { text: '正文', y: 697 },
      { text: '页脚', y: 40 },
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
