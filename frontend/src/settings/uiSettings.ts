// The front end's preferences: their record, defaults, validation and storage.
import { storageGet, storageSet } from '../lib/storage';
import { builtinRuleById, defaultHeadingRules, type ChapterHeadingRule, type HeadingGranularity } from '../chapters/headings';

export const UI_SETTINGS_KEY = 'quillstone:ui-settings:v1';

export interface ChapterHeadingSettings {
  granularity: HeadingGranularity;
  extraKeywords: string;
  rules: ChapterHeadingRule[];
}

export interface UiSettings {
  topClassificationOpacity: number;
  bottomToolbarOpacity: number;
  defaultLeftPanelWidth: number;
  defaultRightPanelWidth: number;
  defaultExportDirectory: string;
  defaultZipDirectory: string;
  promptZipAfterExport: boolean;
  chapterHeadingSettings: ChapterHeadingSettings;
}

export const LEFT_WIDTH_RANGE = { low: 15, high: 45, fallback: 25 } as const;
export const RIGHT_WIDTH_RANGE = { low: 15, high: 50, fallback: 35 } as const;
const DEFAULT_OPACITY = 0.62;

export function defaultChapterHeadingSettings(): ChapterHeadingSettings {
  return { granularity: 'allow_secondary', extraKeywords: '', rules: defaultHeadingRules() };
}

export function defaultUiSettings(): UiSettings {
  return {
    topClassificationOpacity: DEFAULT_OPACITY,
    bottomToolbarOpacity: DEFAULT_OPACITY,
    defaultLeftPanelWidth: LEFT_WIDTH_RANGE.fallback,
    defaultRightPanelWidth: RIGHT_WIDTH_RANGE.fallback,
    defaultExportDirectory: '',
    defaultZipDirectory: '',
    promptZipAfterExport: true,
    chapterHeadingSettings: defaultChapterHeadingSettings(),
  };
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function clampOpacity(v: unknown): number {
  return isFiniteNumber(v) ? Math.min(1, Math.max(0.3, v)) : DEFAULT_OPACITY;
}

export function clampPercent(v: unknown, low: number, high: number, fallback: number): number {
  if (!isFiniteNumber(v)) return fallback;
  return Math.min(high, Math.max(low, Math.floor(v + 0.5)));
}

const GRANULARITIES: readonly HeadingGranularity[] = ['primary_only', 'allow_secondary', 'prefer_finer'];

function normalizeRule(element: unknown): ChapterHeadingRule | null {
  if (!isObject(element)) return null;
  const { id, pattern } = element;
  if (typeof id !== 'string' || id.length === 0 || typeof pattern !== 'string') return null;
  const builtin = builtinRuleById(id);
  if (builtin) {
    return { ...builtin, enabled: typeof element.enabled === 'boolean' ? element.enabled : builtin.enabled };
  }
  const type = element.ruleType;
  return {
    id,
    name: typeof element.name === 'string' ? element.name : '自定义规则',
    group: 'custom',
    enabled: typeof element.enabled === 'boolean' ? element.enabled : false,
    priority: isFiniteNumber(element.priority) ? element.priority : 50,
    ruleType: type === 'includes' || type === 'regex' ? 'includes' : 'prefix',
    pattern: pattern.trim(),
    example: typeof element.example === 'string' ? element.example : '',
  };
}

export function normalizeChapterHeadingSettings(value: unknown): ChapterHeadingSettings {
  const v = isObject(value) ? value : {};
  const granularity = GRANULARITIES.includes(v.granularity as HeadingGranularity)
    ? (v.granularity as HeadingGranularity)
    : 'allow_secondary';
  const extraKeywords = typeof v.extraKeywords === 'string' ? v.extraKeywords.trim() : '';
  let rules: ChapterHeadingRule[] = [];
  if (Array.isArray(v.rules)) {
    for (const element of v.rules) {
      const rule = normalizeRule(element);
      if (rule) rules.push(rule);
    }
  }
  if (rules.length === 0) rules = defaultHeadingRules();
  return { granularity, extraKeywords, rules };
}

// The record built from a stored value (folders kept as they are).
function fromStored(value: Record<string, unknown>): UiSettings {
  const field = (k: string): unknown => (value[k] === null ? undefined : value[k]);
  return {
    topClassificationOpacity: clampOpacity(field('topClassificationOpacity')),
    bottomToolbarOpacity: clampOpacity(field('bottomToolbarOpacity')),
    defaultLeftPanelWidth: clampPercent(
      field('defaultLeftPanelWidth'),
      LEFT_WIDTH_RANGE.low,
      LEFT_WIDTH_RANGE.high,
      LEFT_WIDTH_RANGE.fallback,
    ),
    defaultRightPanelWidth: clampPercent(
      field('defaultRightPanelWidth'),
      RIGHT_WIDTH_RANGE.low,
      RIGHT_WIDTH_RANGE.high,
      RIGHT_WIDTH_RANGE.fallback,
    ),
    defaultExportDirectory:
      typeof field('defaultExportDirectory') === 'string' ? (field('defaultExportDirectory') as string) : '',
    defaultZipDirectory: typeof field('defaultZipDirectory') === 'string' ? (field('defaultZipDirectory') as string) : '',
    promptZipAfterExport: typeof field('promptZipAfterExport') === 'boolean' ? (field('promptZipAfterExport') as boolean) : true,
    chapterHeadingSettings: normalizeChapterHeadingSettings(field('chapterHeadingSettings')),
  };
}

export function saveUiSettings(settings: UiSettings): void {
  storageSet(UI_SETTINGS_KEY, JSON.stringify(settings));
}

export function loadUiSettings(): UiSettings {
  const text = storageGet(UI_SETTINGS_KEY);
  if (text === null || text === '') return defaultUiSettings();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = null;
  }
  const settings = isObject(parsed) ? fromStored(parsed) : defaultUiSettings();
  saveUiSettings(settings);
  return settings;
}

// The record after a change is laid over it (one level deep) and validated.
export function mergeUiSettings(current: UiSettings, change: Partial<UiSettings>): UiSettings {
  const m: Record<string, unknown> = { ...current, ...change };
  const folder = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');
  return {
    topClassificationOpacity: clampOpacity(m.topClassificationOpacity),
    bottomToolbarOpacity: clampOpacity(m.bottomToolbarOpacity),
    defaultLeftPanelWidth: clampPercent(
      m.defaultLeftPanelWidth,
      LEFT_WIDTH_RANGE.low,
      LEFT_WIDTH_RANGE.high,
      LEFT_WIDTH_RANGE.fallback,
    ),
    defaultRightPanelWidth: clampPercent(
      m.defaultRightPanelWidth,
      RIGHT_WIDTH_RANGE.low,
      RIGHT_WIDTH_RANGE.high,
      RIGHT_WIDTH_RANGE.fallback,
    ),
    defaultExportDirectory: folder(m.defaultExportDirectory),
    defaultZipDirectory: folder(m.defaultZipDirectory),
    promptZipAfterExport: Boolean(m.promptZipAfterExport),
    chapterHeadingSettings: normalizeChapterHeadingSettings(m.chapterHeadingSettings),
  };
}

let clockIdCounter = 0;

// A UUID where the platform has one; otherwise the clock with a counter, so
// two made in the same millisecond still differ.
export function newCustomRuleId(): string {
  const c = typeof globalThis.crypto === 'object' ? globalThis.crypto : undefined;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return `custom-${c.randomUUID()}`;
    } catch {
      /* not available in this context */
    }
  }
  clockIdCounter += 1;
  return `custom-${Date.now()}-${clockIdCounter}`;
}

// The rule-list changes of the heading-rule dialog, as new heading settings.
export type RuleChange =
  | { kind: 'granularity'; value: HeadingGranularity }
  | { kind: 'field'; id: string; field: 'enabled'; value: boolean }
  | { kind: 'field'; id: string; field: 'name' | 'pattern'; value: string }
  | { kind: 'field'; id: string; field: 'ruleType'; value: ChapterHeadingRule['ruleType'] }
  | { kind: 'add' }
  | { kind: 'delete'; id: string };

export function applyRuleChange(current: ChapterHeadingSettings, change: RuleChange): ChapterHeadingSettings {
  switch (change.kind) {
    case 'granularity':
      return { ...current, granularity: change.value };
    case 'field':
      return {
        ...current,
        rules: current.rules.map((r) => (r.id === change.id ? { ...r, [change.field]: change.value } : r)),
      };
    case 'add':
      return {
        ...current,
        rules: [
          ...current.rules,
          {
            id: newCustomRuleId(),
            name: '自定义规则',
            group: 'custom',
            enabled: true,
            priority: 55,
            ruleType: 'includes',
            pattern: 'Scope',
            example: '例如: Scope of Work',
          },
        ],
      };
    case 'delete':
      return { ...current, rules: current.rules.filter((r) => r.id !== change.id) };
  }
}
