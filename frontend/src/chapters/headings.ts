// Heading rules and the detection of a page's chapter heading. Pure functions
// over plain values; the drafting panel drives them.
import { foldLookalikes } from '../text/lookalikes';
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

// What a scan's rules are compiled from, as it is sent to the PDF worker.
export interface HeadingRuleSet {
  rules: readonly ChapterHeadingRule[];
  extraKeywords: string;
  granularity: HeadingGranularity;
}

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
  const collector = new HeadingStartCollector(rules, extraKeywords, granularity);
  for (const { page, lines } of pages) collector.add(page, lines);
  return collector.starts;
}

// The chapter starts of pages given one after another in page order (as a
// scan reads them, each page's lines as soon as it has them): a heading that
// repeats the previous page's is that chapter's running header, no start.
export class HeadingStartCollector {
  readonly starts: ChapterStartPoint[] = [];
  private readonly compiled: CompiledRules;
  private previous: HeadingCandidate | null = null;

  constructor(rules: readonly ChapterHeadingRule[], extraKeywords: string, granularity: HeadingGranularity) {
    this.compiled = compileRules(rules, extraKeywords, granularity);
  }

  add(page: number, lines: readonly TextLine[]): void {
    this.addCandidate(page, detectWithCompiled(lines, page, this.compiled, 'bulk_generate'));
  }

  // The page's heading as found elsewhere by the same rules (the PDF
  // worker's, pdfjs/pageLines.ts), or null for a page without one.
  addCandidate(page: number, candidate: HeadingCandidate | null): void {
    if (!candidate) return;
    const previous = this.previous;
    const repeated =
      previous !== null && previous.page + 1 === candidate.page && headingKey(previous.text) === headingKey(candidate.text);
    this.previous = candidate;
    if (repeated) return;
    const name = candidate.sourceRuleName ?? '';
    this.starts.push({ page, title: candidate.text, sourceMeta: name ? `标题模式 / ${name}` : '标题模式' });
  }
}

// A text item as the PDF library gives it (pdf.js: `str`, `dir`, `transform`,
// `width`, `height`, `fontName`, `hasEOL`); marked-content items carry no text.
export interface TextContentLike {
  items: readonly unknown[];
}

// A gap wider than this share of the font size is a word gap, and so is any
// gap holding one of pdf.js's blank items; items that touch (a CJK run of one
// glyph per item, "2", ".", "2") are joined as they stand. A blank at an
// item's own end is a word gap whatever the geometry (its width includes it).
const WORD_GAP = 0.15;
const TOUCHING = 0.05;
// Items of one line lie within this share of the smaller font size of the
// line's first item and theirs; without a size the old fixed tolerance holds.
const BASELINE = 0.5;
const BASELINE_WITHOUT_SIZE = 3;
// A producer's fake bold draws a text twice, a fraction of its size apart.
const OVERPRINT = 0.25;

const ANY_SPACE = /\s/u;
const EDGE_SPACE_START = /^\s/u;
const EDGE_SPACE_END = /\s$/u;

// Directions of writing: the four upright turns of horizontal text and
// vertical (top to bottom, columns right to left).
const VERTICAL = 4;

// Items mostly come in reading order already: a check is cheaper than a sort.
function inOrder(list: readonly number[], compare: (i: number, j: number) => number): boolean {
  for (let k = 1; k < list.length; k++) if (compare(list[k - 1]!, list[k]!) > 0) return false;
  return true;
}

function finite(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : NaN;
}

// The page's text lines, each in reading order. Items are grouped by their
// baseline and direction, ordered along it, and joined with a blank only at a
// word gap. Look-alike ideographs are folded.
export function groupTextLines(content: TextContentLike): TextLine[] {
  const texts: string[] = [];
  const ys: number[] = [];
  const along: number[] = [];
  const across: number[] = [];
  const advance: number[] = [];
  const size: number[] = [];
  const flags: number[] = []; // 1 blank item, 2 blank before, 4 blank after, 8 no geometry
  const turn: number[] = [];
  for (const item of content.items) {
    if (!item || typeof item !== 'object') continue;
    const it = item as { str?: unknown; dir?: unknown; transform?: unknown; width?: unknown; height?: unknown };
    if (typeof it.str !== 'string' || it.str.length === 0) continue;
    // Most items (one glyph each, often) hold no white space at all.
    const spaced = ANY_SPACE.test(it.str);
    const text = spaced ? normalizeWhitespace(it.str) : it.str;
    let flag = text.length === 0 ? 1 : 0;
    if (flag === 0 && spaced) {
      if (EDGE_SPACE_START.test(it.str)) flag |= 2;
      if (EDGE_SPACE_END.test(it.str)) flag |= 4;
    }
    const t = Array.isArray(it.transform) && it.transform.length >= 6 ? (it.transform as unknown[]) : null;
    const a = finite(t?.[0]);
    const b = finite(t?.[1]);
    const c = finite(t?.[2]);
    const d = finite(t?.[3]);
    const e = finite(t?.[4]);
    const f = finite(t?.[5]);
    const width = finite(it.width);
    const height = finite(it.height);
    let k = 0;
    let em = 0;
    let x = 0;
    let y = 0;
    let adv = NaN;
    if (t && !Number.isNaN(e) && !Number.isNaN(f)) {
      if (it.dir === 'ttb') {
        k = VERTICAL;
        x = -f;
        y = e;
        em = width > 0 ? width : Math.hypot(a, b) || 0;
        adv = height >= 0 ? height : NaN;
      } else {
        const angle = Number.isNaN(a) || Number.isNaN(b) || (a === 0 && b === 0) ? 0 : Math.atan2(b, a);
        k = ((Math.round(angle / (Math.PI / 2)) % 4) + 4) % 4;
        const ux = k === 0 ? 1 : k === 2 ? -1 : 0;
        const uy = k === 1 ? 1 : k === 3 ? -1 : 0;
        x = e * ux + f * uy;
        y = f * ux - e * uy;
        em = height > 0 ? height : Math.hypot(c, d) || 0;
        adv = width >= 0 ? width : NaN;
      }
      if (!(em > 0) || !Number.isFinite(em)) em = 0;
    } else {
      flag |= 8;
      y = Number.isNaN(f) ? 0 : f;
    }
    if (Number.isNaN(adv) || em === 0) flag |= 8;
    texts.push(text);
    ys.push(t && !Number.isNaN(f) ? f : 0);
    along.push(x);
    across.push(y);
    advance.push(adv);
    size.push(em);
    flags.push(flag);
    turn.push(k);
  }
  const n = texts.length;
  const order = Array.from({ length: n }, (_, i) => i);
  const byBand = (i: number, j: number) => turn[i]! - turn[j]! || across[j]! - across[i]! || i - j;
  if (!inOrder(order, byBand)) order.sort(byBand);

  const lines: TextLine[] = [];
  const line: number[] = [];
  const finish = (): void => {
    if (line.length === 0) return;
    const byPosition = (i: number, j: number) => along[i]! - along[j]! || i - j;
    if (!inOrder(line, byPosition)) line.sort(byPosition);
    const parts: string[] = [];
    let prev = -1;
    let blankSeen = false;
    let first = -1;
    for (const i of line) {
      if (flags[i]! & 1) {
        if (prev >= 0) blankSeen = true;
        continue;
      }
      if (prev >= 0) {
        const em = Math.min(size[prev]!, size[i]!);
        const geometry = !((flags[prev]! | flags[i]!) & 8);
        const gap = geometry ? along[i]! - (along[prev]! + advance[prev]!) : NaN;
        if (geometry && texts[i] === texts[prev] && Math.abs(along[i]! - along[prev]!) < OVERPRINT * em) continue;
        let blank: boolean;
        if (!geometry || (flags[prev]! & 4) !== 0 || (flags[i]! & 2) !== 0) blank = true;
        else if (gap <= TOUCHING * em) blank = false;
        else blank = blankSeen || gap > WORD_GAP * em;
        if (blank) parts.push(' ');
      } else {
        first = i;
      }
      parts.push(texts[i]!);
      prev = i;
      blankSeen = false;
    }
    if (first >= 0) lines.push({ text: foldLookalikes(parts.join('')), y: ys[first]! });
    line.length = 0;
  };
  let anchor = -1;
  for (const i of order) {
    if (anchor >= 0) {
      const em = Math.min(size[anchor]!, size[i]!);
      const tolerance = em > 0 ? BASELINE * em : BASELINE_WITHOUT_SIZE;
      if (turn[i] !== turn[anchor] || Math.abs(across[anchor]! - across[i]!) >= tolerance) {
        finish();
        anchor = -1;
      }
    }
    if (anchor < 0) anchor = i;
    line.push(i);
  }
  finish();
  return normalizeLines(lines);
}
