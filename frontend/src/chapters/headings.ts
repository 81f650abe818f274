// Heading rules and the detection of a page's chapter heading. Pure functions
// over plain values; the drafting panel drives them.
import { replaceControlCharacters } from '../text/unsafeCharacters';

export type HeadingRuleGroup =
  'english_primary' | 'english_secondary' | 'chinese_primary' | 'chinese_secondary' | 'chinese_list' | 'custom';

export type HeadingRuleType = 'prefix' | 'includes' | 'regex';

export type HeadingGranularity = 'primary_only' | 'allow_secondary' | 'prefer_finer';

export type ScanMode = 'manual_capture' | 'bulk_generate';

export interface ChapterHeadingRule {
  id: string;
  name: string;
  group: HeadingRuleGroup;
  enabled: boolean;
  priority: number;
  ruleType: HeadingRuleType;
  pattern: string;
  example: string;
}

export interface TextLine {
  text: string;
  y: number;
}

export interface HeadingCandidate {
  text: string;
  page: number;
  lineIndex: number;
  score: number;
  sourceRuleId: string | null;
  sourceRuleName: string | null;
  usedTopFallback: boolean;
}

export interface ChapterStartPoint {
  page: number;
  title: string;
  sourceMeta?: string;
}

const SEPARATED_REST = '(?:(?:\\s*[.:\\-]\\s*|\\s+).+)?$';

export const builtinHeadingRules: readonly Readonly<ChapterHeadingRule>[] = Object.freeze(
  [
    {
      id: 'english-primary-chapter',
      name: '英文主标题 / Chapter',
      group: 'english_primary',
      enabled: true,
      priority: 120,
      ruleType: 'regex',
      pattern: '^chapter\\s+\\d+(?!\\.)' + SEPARATED_REST,
      example: 'Chapter 1: General',
    },
    {
      id: 'english-primary-section',
      name: '英文主标题 / Section',
      group: 'english_primary',
      enabled: true,
      priority: 115,
      ruleType: 'regex',
      pattern: '^section\\s+\\d+(?!\\.)' + SEPARATED_REST,
      example: 'Section 2 - Requirements',
    },
    {
      id: 'english-primary-part',
      name: '英文主标题 / Part',
      group: 'english_primary',
      enabled: true,
      priority: 112,
      ruleType: 'regex',
      pattern: '^part\\s+(?:[a-z]|\\d+(?!\\.))' + SEPARATED_REST,
      example: 'Part 1 - Scope',
    },
    {
      id: 'english-primary-appendix',
      name: '英文主标题 / Appendix',
      group: 'english_primary',
      enabled: true,
      priority: 110,
      ruleType: 'regex',
      pattern: '^appendix\\s+[a-z0-9]+' + SEPARATED_REST,
      example: 'Appendix A: Forms',
    },
    {
      id: 'english-secondary-section',
      name: '英文多级标题 / Section',
      group: 'english_secondary',
      enabled: true,
      priority: 92,
      ruleType: 'regex',
      pattern: '^(?:section|chapter|part)\\s+\\d+(?:\\.\\d+)+' + SEPARATED_REST,
      example: 'Section 3.2 Network Design',
    },
    {
      id: 'chinese-primary-chapter',
      name: '中文主标题 / 第X章',
      group: 'chinese_primary',
      enabled: true,
      priority: 86,
      ruleType: 'regex',
      pattern: '^第[一二三四五六七八九十百千0-9]+[章篇部].*$',
      example: '第一章 项目概述',
    },
    {
      id: 'chinese-secondary-section',
      name: '中文次级标题 / 第X节',
      group: 'chinese_secondary',
      enabled: true,
      priority: 78,
      ruleType: 'regex',
      pattern: '^第[一二三四五六七八九十百千0-9]+[节条款].*$',
      example: '第二节 系统架构',
    },
    {
      id: 'chinese-list-1',
      name: '中文条目兼容 / 一、',
      group: 'chinese_list',
      enabled: true,
      priority: 64,
      ruleType: 'regex',
      pattern: '^(?:[一二三四五六七八九十]+、|（[一二三四五六七八九十]+）|\\d+(?:\\.\\d+)*[.、]).*$',
      example: '一、项目背景',
    },
  ].map((r) => Object.freeze(r as ChapterHeadingRule)),
);

const builtinById = new Map(builtinHeadingRules.map((r) => [r.id, r]));

export function builtinRuleById(id: string): Readonly<ChapterHeadingRule> | undefined {
  return builtinById.get(id);
}

export function normalizeWhitespace(text: string): string {
  return text.replace(/\s+/gu, ' ').trim();
}

export function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function splitExtraKeywords(text: string): string[] {
  return text
    .split(/[,;\n]/)
    .map(normalizeWhitespace)
    .filter((k) => k.length > 0);
}

export function buildKeywordRules(extraKeywords: string): ChapterHeadingRule[] {
  return splitExtraKeywords(extraKeywords).map((keyword, n) => ({
    id: `custom-keyword-${n}`,
    name: `附加关键词 / ${keyword}`,
    group: 'custom',
    enabled: true,
    priority: 74,
    ruleType: 'includes',
    pattern: keyword,
    example: keyword,
  }));
}

export function defaultHeadingRules(): ChapterHeadingRule[] {
  return builtinHeadingRules.map((r) => ({ ...r }));
}

// A page's lines as headings are drawn from them: control characters in
// the text (some producers leave them in) become "_", as in every name.
export function normalizeLines(lines: readonly TextLine[]): TextLine[] {
  return lines
    .map((l) => ({ text: replaceControlCharacters(normalizeWhitespace(l.text)), y: l.y }))
    .filter((l) => l.text.length > 0)
    .sort((a, b) => b.y - a.y);
}

export function activeHeadingRules(rules: readonly ChapterHeadingRule[], extraKeywords: string): ChapterHeadingRule[] {
  return [...rules, ...buildKeywordRules(extraKeywords)]
    .filter((r) => r.enabled && normalizeWhitespace(r.pattern).length > 0)
    .map((r) => ({ ...r, pattern: normalizeWhitespace(r.pattern) }))
    .sort((a, b) => b.priority - a.priority || a.name.localeCompare(b.name));
}

const SECONDARY_GROUPS: ReadonlySet<HeadingRuleGroup> = new Set(['english_secondary', 'chinese_secondary', 'chinese_list']);

export function ruleAllowedByGranularity(rule: ChapterHeadingRule, granularity: HeadingGranularity): boolean {
  return !(granularity === 'primary_only' && SECONDARY_GROUPS.has(rule.group));
}

export function compileHeadingRule(rule: ChapterHeadingRule): RegExp | null {
  const pattern = normalizeWhitespace(rule.pattern);
  if (!rule.enabled || pattern.length === 0) return null;
  let source: string;
  if (rule.ruleType === 'regex') source = pattern;
  else if (rule.ruleType === 'prefix') source = '^' + escapeRegex(pattern);
  else source = escapeRegex(pattern);
  try {
    return new RegExp(source, 'iu');
  } catch {
    return null;
  }
}

export function scoreHeadingCandidate(
  line: TextLine,
  lineIndex: number,
  page: number,
  rule: ChapterHeadingRule | null,
  granularity: HeadingGranularity,
): HeadingCandidate {
  let score = rule ? rule.priority : 36;
  score += Math.max(0, 24 - 4 * lineIndex);
  if (rule?.group === 'english_primary') score += 48;
  else if (rule?.group === 'chinese_primary') score += 24;
  if (granularity === 'prefer_finer' && (rule?.group === 'english_secondary' || rule?.group === 'chinese_secondary')) {
    score += 18;
  }
  if (line.text.length > 72) score -= 24;
  else if (line.text.length > 48) score -= 12;
  if (rule?.group === 'chinese_list' && lineIndex > 2) score -= 28;
  return {
    text: line.text,
    page,
    lineIndex,
    score,
    sourceRuleId: rule ? rule.id : null,
    sourceRuleName: rule ? rule.name : null,
    usedTopFallback: rule === null,
  };
}

const BARE_NUMBER = /^\d+(?:\.\d+)*$/;

// The rules of one scan, compiled once; detectPageHeading compiles per call.
export interface CompiledRules {
  rules: { rule: ChapterHeadingRule; matcher: RegExp }[];
  granularity: HeadingGranularity;
}

export function compileRules(
  rules: readonly ChapterHeadingRule[],
  extraKeywords: string,
  granularity: HeadingGranularity,
): CompiledRules {
  const compiled: CompiledRules['rules'] = [];
  for (const rule of activeHeadingRules(rules, extraKeywords)) {
    if (!ruleAllowedByGranularity(rule, granularity)) continue;
    const matcher = compileHeadingRule(rule);
    if (matcher) compiled.push({ rule, matcher });
  }
  return { rules: compiled, granularity };
}

export function detectWithCompiled(
  lines: readonly TextLine[],
  page: number,
  compiled: CompiledRules,
  mode: ScanMode,
): HeadingCandidate | null {
  const normalized = normalizeLines(lines);
  const candidates: HeadingCandidate[] = [];
  const top = Math.min(10, normalized.length);
  for (let i = 0; i < top; i++) {
    const line = normalized[i]!;
    for (const { rule, matcher } of compiled.rules) {
      if (matcher.test(line.text)) candidates.push(scoreHeadingCandidate(line, i, page, rule, compiled.granularity));
    }
  }
  if (candidates.length > 0) {
    candidates.sort((a, b) => b.score - a.score || a.lineIndex - b.lineIndex || a.text.length - b.text.length);
    return candidates[0]!;
  }
  if (mode === 'bulk_generate') return null;
  for (let i = 0; i < Math.min(4, normalized.length); i++) {
    const line = normalized[i]!;
    if (line.text.length >= 3 && line.text.length <= 42 && !BARE_NUMBER.test(line.text)) {
      return scoreHeadingCandidate(line, i, page, null, compiled.granularity);
    }
  }
  return null;
}

export function detectPageHeading(
  lines: readonly TextLine[],
  page: number,
  rules: readonly ChapterHeadingRule[],
  mode: ScanMode,
  extraKeywords: string,
  granularity: HeadingGranularity,
): HeadingCandidate | null {
  return detectWithCompiled(lines, page, compileRules(rules, extraKeywords, granularity), mode);
}

export function headingKey(text: string): string {
  return normalizeWhitespace(text).toLocaleLowerCase();
}

export function collectHeadingStarts(
  pages: readonly { page: number; lines: readonly TextLine[] }[],
  rules: readonly ChapterHeadingRule[],
  extraKeywords: string,
  granularity: HeadingGranularity,
): ChapterStartPoint[] {
  const compiled = compileRules(rules, extraKeywords, granularity);
  const starts: ChapterStartPoint[] = [];
  let previous: HeadingCandidate | null = null;
  for (const { page, lines } of pages) {
    const candidate = detectWithCompiled(lines, page, compiled, 'bulk_generate');
    if (!candidate) continue;
    const repeated =
      previous !== null && previous.page + 1 === candidate.page && headingKey(previous.text) === headingKey(candidate.text);
    previous = candidate;
    if (repeated) continue;
    const name = candidate.sourceRuleName ?? '';
    starts.push({ page, title: candidate.text, sourceMeta: name ? `标题模式 / ${name}` : '标题模式' });
  }
  return starts;
}

// A text item as the PDF library gives it; marked-content items carry no text.
export interface TextContentLike {
  items: readonly unknown[];
}

export function groupTextLines(content: TextContentLike): TextLine[] {
  const lines: { y: number; parts: string[] }[] = [];
  for (const item of content.items) {
    if (!item || typeof item !== 'object') continue;
    const str = (item as { str?: unknown }).str;
    if (typeof str !== 'string') continue;
    const text = normalizeWhitespace(str);
    if (text.length === 0) continue;
    const transform = (item as { transform?: unknown }).transform;
    const raw = Array.isArray(transform) ? transform[5] : undefined;
    const y = typeof raw === 'number' && Number.isFinite(raw) ? raw : 0;
    const line = lines.find((l) => Math.abs(l.y - y) < 3);
    if (line) line.parts.push(text);
    else lines.push({ y, parts: [text] });
  }
  return normalizeLines(lines.map((l) => ({ text: l.parts.join(' '), y: l.y })));
}
