import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtinHeadingRules } from '../src/chapters/headings';
import { resetStorageMemory } from '../src/lib/storage';
import {
  applyRuleChange,
  clampOpacity,
  clampPercent,
  defaultChapterHeadingSettings,
  defaultUiSettings,
  loadUiSettings,
  mergeUiSettings,
  newCustomRuleId,
  normalizeChapterHeadingSettings,
  UI_SETTINGS_KEY,
} from '../src/settings/uiSettings';
import { installStorage, type MemoryStorage } from './support/memoryStorage';

let storage: MemoryStorage;
beforeEach(() => {
  resetStorageMemory();
  storage = installStorage();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('clamping', () => {
  it.each([
    [0.1, 0.3],
    [1.5, 1],
    [0.45, 0.45],
    ['0.5', 0.62],
    [Number.NaN, 0.62],
    [Number.POSITIVE_INFINITY, 0.62],
    [undefined, 0.62],
  ])('opacity %s gives %s', (v, expected) => {
    expect(clampOpacity(v)).toBe(expected);
  });

  it.each([
    [14.5, 15],
    [30.5, 31],
    [30.49, 30],
    [46, 45],
    ['30', 25],
    [null, 25],
    [-0.5, 15],
  ])('left width %s gives %s', (v, expected) => {
    expect(clampPercent(v, 15, 45, 25)).toBe(expected);
  });

  it('limits the right width to 50', () => {
    expect(clampPercent(60, 15, 50, 35)).toBe(50);
  });
});

describe('heading preferences', () => {
  it('takes the built-in definition of a built-in rule and only its enabled flag from storage', () => {
    const h = normalizeChapterHeadingSettings({
      granularity: 'prefer_finer',
      extraKeywords: '  技术规格, 附件 \n',
      rules: [{ ...builtinHeadingRules[5], name: '改过的名字', pattern: '^x', priority: 1, enabled: false }],
    });
    expect(h.granularity).toBe('prefer_finer');
    expect(h.extraKeywords).toBe('技术规格, 附件');
    expect(h.rules).toEqual([{ ...builtinHeadingRules[5], enabled: false }]);
  });

  it('normalises custom rules field by field and drops malformed ones', () => {
    const h = normalizeChapterHeadingSettings({
      granularity: 'everything',
      rules: [
        { id: 'custom-1', pattern: '  Scope ', ruleType: 'regex' },
        { id: 'custom-2', name: '名', pattern: 'x', ruleType: 'includes', enabled: true, priority: 80.5, example: '例' },
        { id: 'custom-3', pattern: '', ruleType: 'wild', priority: 'high', enabled: 'yes' },
        { id: '', pattern: 'x' },
        { id: 'no-pattern' },
        'text',
        null,
      ],
    });
    expect(h.granularity).toBe('allow_secondary');
    expect(h.rules).toEqual([
      {
        id: 'custom-1',
        name: '自定义规则',
        group: 'custom',
        enabled: false,
        priority: 50,
        ruleType: 'includes',
        pattern: 'Scope',
        example: '',
      },
      {
        id: 'custom-2',
        name: '名',
        group: 'custom',
        enabled: true,
        priority: 80.5,
        ruleType: 'includes',
        pattern: 'x',
        example: '例',
      },
      {
        id: 'custom-3',
        name: '自定义规则',
        group: 'custom',
        enabled: false,
        priority: 50,
        ruleType: 'prefix',
        pattern: '',
        example: '',
      },
    ]);
  });

  it('keeps a list of custom rules only, and falls back to the built-in rules when nothing is left', () => {
    const only = normalizeChapterHeadingSettings({
      rules: [
        { id: 'custom-1', pattern: 'a' },
        { id: 'custom-1', pattern: 'b' },
      ],
    });
    expect(only.rules.map((r) => r.id)).toEqual(['custom-1', 'custom-1']);
    expect(normalizeChapterHeadingSettings({ rules: [{ id: 5 }] }).rules).toEqual(builtinHeadingRules.map((r) => ({ ...r })));
    expect(normalizeChapterHeadingSettings('nonsense')).toEqual(defaultChapterHeadingSettings());
  });
});

describe('loading and storing', () => {
  it('uses the defaults without writing when nothing is stored', () => {
    expect(loadUiSettings()).toEqual(defaultUiSettings());
    expect(storage.peek(UI_SETTINGS_KEY)).toBeNull();
    storage.put(UI_SETTINGS_KEY, '');
    expect(loadUiSettings()).toEqual(defaultUiSettings());
    expect(storage.peek(UI_SETTINGS_KEY)).toBe('');
  });

  it.each(['{}', 'null', 'not json', '42', '"text"', '[1,2]'])('writes the defaults back for %s', (text) => {
    storage.put(UI_SETTINGS_KEY, text);
    expect(loadUiSettings()).toEqual(defaultUiSettings());
    expect(JSON.parse(storage.peek(UI_SETTINGS_KEY)!)).toEqual(defaultUiSettings());
  });

  it('validates each stored field alone, keeps folders as stored and drops unknown keys', () => {
    storage.put(
      UI_SETTINGS_KEY,
      JSON.stringify({
        topClassificationOpacity: 0.1,
        bottomToolbarOpacity: null,
        defaultLeftPanelWidth: 30.5,
        defaultRightPanelWidth: 'wide',
        defaultExportDirectory: '  /home/u/out  ',
        defaultZipDirectory: 7,
        promptZipAfterExport: false,
        chapterHeadingSettings: { granularity: 'primary_only' },
        somethingElse: 1,
      }),
    );
    const s = loadUiSettings();
    expect(s).toEqual({
      ...defaultUiSettings(),
      topClassificationOpacity: 0.3,
      defaultLeftPanelWidth: 31,
      defaultExportDirectory: '  /home/u/out  ',
      promptZipAfterExport: false,
      chapterHeadingSettings: { ...defaultChapterHeadingSettings(), granularity: 'primary_only' },
    });
    const written = storage.peek(UI_SETTINGS_KEY)!;
    expect(JSON.parse(written)).toEqual(s);
    expect(Object.keys(JSON.parse(written))).toEqual([
      'topClassificationOpacity',
      'bottomToolbarOpacity',
      'defaultLeftPanelWidth',
      'defaultRightPanelWidth',
      'defaultExportDirectory',
      'defaultZipDirectory',
      'promptZipAfterExport',
      'chapterHeadingSettings',
    ]);
  });

  it('validates a change again; a width that is no number becomes the default, folders are trimmed', () => {
    const current = { ...defaultUiSettings(), defaultLeftPanelWidth: 40 };
    expect(mergeUiSettings(current, { defaultLeftPanelWidth: 'x' as never }).defaultLeftPanelWidth).toBe(25);
    expect(mergeUiSettings(current, { defaultLeftPanelWidth: 0 }).defaultLeftPanelWidth).toBe(15);
    expect(mergeUiSettings(current, { defaultExportDirectory: '  /home/u/out  ' }).defaultExportDirectory).toBe('/home/u/out');
    expect(mergeUiSettings(current, { promptZipAfterExport: 0 as never }).promptZipAfterExport).toBe(false);
    expect(mergeUiSettings(current, { topClassificationOpacity: 0.45 }).topClassificationOpacity).toBe(0.45);
  });

  it('keeps working on a storage that throws', async () => {
    storage.failReads = true;
    storage.failWrites = true;
    expect(loadUiSettings()).toEqual(defaultUiSettings());
    const { settingsStore } = await import('../src/stores/settingsStore');
    settingsStore.updateSettings({ defaultRightPanelWidth: 44 });
    expect(settingsStore.settings.value.defaultRightPanelWidth).toBe(44);
    // Read back from the session's copy.
    expect(loadUiSettings().defaultRightPanelWidth).toBe(44);
  });
});

describe('rule list changes', () => {
  it('adds a custom rule and deleting it leaves the list as before', () => {
    const before = defaultChapterHeadingSettings();
    const added = applyRuleChange(before, { kind: 'add' });
    const rule = added.rules[added.rules.length - 1]!;
    expect(rule).toMatchObject({
      name: '自定义规则',
      group: 'custom',
      enabled: true,
      priority: 55,
      ruleType: 'includes',
      pattern: 'Scope',
      example: '例如: Scope of Work',
    });
    expect(rule.id).toMatch(/^custom-/);
    expect(applyRuleChange(added, { kind: 'delete', id: rule.id })).toEqual(before);
  });

  it('changes every rule of an id, and the normalising forces built-in fields back', () => {
    const twice = normalizeChapterHeadingSettings({
      rules: [
        { id: 'c', pattern: 'a', name: 'x' },
        { id: 'c', pattern: 'b', name: 'y' },
      ],
    });
    expect(applyRuleChange(twice, { kind: 'field', id: 'c', field: 'name', value: 'z' }).rules.map((r) => r.name)).toEqual([
      'z',
      'z',
    ]);
    const edited = applyRuleChange(defaultChapterHeadingSettings(), {
      kind: 'field',
      id: 'chinese-list-1',
      field: 'pattern',
      value: 'zzz',
    });
    expect(normalizeChapterHeadingSettings(edited).rules[7]!.pattern).toBe(builtinHeadingRules[7]!.pattern);
    const emptied = applyRuleChange(twice, { kind: 'field', id: 'c', field: 'pattern', value: '   ' });
    expect(normalizeChapterHeadingSettings(emptied).rules.map((r) => r.pattern)).toEqual(['', '']);
  });
});

describe('custom rule ids', () => {
  it('uses the platform UUID when there is one', () => {
    expect(newCustomRuleId()).toMatch(/^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('makes distinct clock ids within one millisecond when there is none', () => {
    vi.stubGlobal('crypto', {});
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const a = newCustomRuleId();
    const b = newCustomRuleId();
    expect(a).toMatch(/^custom-1700000000000-\d+$/);
    expect(b).not.toBe(a);
    vi.restoreAllMocks();
  });
});
