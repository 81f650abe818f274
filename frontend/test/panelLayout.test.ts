import { beforeEach, describe, expect, it } from 'vitest';
import { resetStorageMemory } from '../src/lib/storage';
import {
  applyPanelLayout,
  computePanelLayout,
  dragLeftPercent,
  dragRightPercent,
  draftingRightLimit,
  initialShellWidths,
  LAYOUT_WIDTHS_KEY,
  narrowForDrafting,
  readLayoutWidths,
  sanitizeLayoutWidths,
  storeBandWidths,
  writeLayoutWidths,
  type ShellWidths,
} from '../src/layout/panelLayout';
import { installStorage, type MemoryStorage } from './support/memoryStorage';

describe('computePanelLayout', () => {
  it.each([
    // width, height, band, left %, right %
    [1300, 900, 'tall', 24, (340 / 1300) * 100],
    [1920, 1000, 'wide', 21.875, (520 / 1920) * 100],
    [1400, 1000, 'tall', 25, (402 / 1400) * 100],
    [1600, 1000, 'standard', 25, (520 / 1600) * 100],
    [1500, 800, 'wide', 25, (477 / 1500) * 100],
    [1850, 1400, 'wide', (420 / 1850) * 100, (520 / 1850) * 100],
    [1261, 2000, 'tall', (280 / 1261) * 100, (340 / 1261) * 100],
  ])('%i by %i px is %s', (w, h, band, left, right) => {
    const p = computePanelLayout(w, h, 25, 35);
    expect(p.band).toBe(band);
    expect(p.left).toBeCloseTo(left, 9);
    expect(p.right).toBeCloseTo(right, 9);
  });

  it('keeps a 620 px centre where the side columns can give it', () => {
    const p = computePanelLayout(1300, 900, 25, 35);
    const centre = 1300 - (1300 * (p.left + p.right)) / 100 - 28;
    expect(centre).toBeCloseTo(620, 9);
  });

  it('stacks at 1260 px and below', () => {
    expect(computePanelLayout(1260, 800, 25, 35)).toEqual({ band: 'stacked', left: 100, right: 100 });
    expect(computePanelLayout(1261, 800, 25, 35).band).not.toBe('stacked');
    expect(computePanelLayout(1600, 0, 25, 35).band).toBe('wide');
  });
});

describe('stored widths', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    resetStorageMemory();
    storage = installStorage();
  });

  it.each<[string, unknown]>([
    ['absent', undefined],
    ['empty', ''],
    ['not JSON', '{wide'],
    ['null', 'null'],
    ['a number', '3'],
    ['a text', '"wide"'],
    ['true', 'true'],
    ['a list', '[{"left": 20, "right": 20}]'],
  ])('%s gives no stored widths', (_, text) => {
    if (typeof text === 'string') storage.put(LAYOUT_WIDTHS_KEY, text);
    expect(readLayoutWidths()).toEqual({});
  });

  it('takes only finite numbers of known bands, limited to the drag ranges', () => {
    expect(
      sanitizeLayoutWidths({
        wide: { left: 30.25, right: 20 },
        tall: { left: 'x', right: 99 },
        standard: { left: 3 },
        stacked: { left: 20, right: 20 },
        other: { left: 20, right: 20 },
      }),
    ).toEqual({ wide: { left: 30.25, right: 20 }, tall: { right: 50 }, standard: { left: 15 } });
    expect(sanitizeLayoutWidths({ wide: 'x', tall: [20, 20], standard: { left: null, right: Number.NaN } })).toEqual({});
  });

  it('writes the whole record and reads it back', () => {
    writeLayoutWidths({ wide: { left: 22.5, right: 31 } });
    expect(JSON.parse(storage.peek(LAYOUT_WIDTHS_KEY)!)).toEqual({ wide: { left: 22.5, right: 31 } });
    expect(readLayoutWidths()).toEqual({ wide: { left: 22.5, right: 31 } });
  });

  it('keeps the widths in memory when the storage throws', () => {
    storage.failReads = true;
    storage.failWrites = true;
    expect(readLayoutWidths()).toEqual({});
    writeLayoutWidths({ tall: { left: 20, right: 20 } });
    expect(readLayoutWidths()).toEqual({ tall: { left: 20, right: 20 } });
  });

  it('a drag after unreadable widths stores a sound record', () => {
    storage.put(LAYOUT_WIDTHS_KEY, '[1,2,3]');
    const next = storeBandWidths(readLayoutWidths(), 'wide', 30, 25);
    writeLayoutWidths(next);
    expect(JSON.parse(storage.peek(LAYOUT_WIDTHS_KEY)!)).toEqual({ wide: { left: 30, right: 25 } });
  });
});

describe('applying the layout', () => {
  const wide = computePanelLayout(1920, 1000, 25, 35);
  const standard = computePanelLayout(1600, 1000, 25, 35);

  it('takes the computed widths for a band without stored widths, every time', () => {
    const a = applyPanelLayout(initialShellWidths, wide, {});
    expect(a).toEqual({ left: wide.left, right: wide.right, band: 'wide', savedRight: null });
    const dragged = { ...a, left: 40 };
    expect(applyPanelLayout(dragged, computePanelLayout(1920, 1000, 30, 35), {}).left).toBeCloseTo(420 / 19.2, 9);
  });

  it('keeps dragged widths while the band has stored widths, and brings them back with the band', () => {
    const stored = { wide: { left: 40, right: 20 } };
    const a = applyPanelLayout(initialShellWidths, wide, stored);
    expect(a).toMatchObject({ left: 40, right: 20, band: 'wide' });
    const dragged = { ...a, left: 33 };
    expect(applyPanelLayout(dragged, wide, stored)).toBe(dragged);
    const s = applyPanelLayout(dragged, standard, stored);
    expect(s).toMatchObject({ left: standard.left, right: standard.right, band: 'standard' });
    expect(applyPanelLayout(s, wide, stored)).toMatchObject({ left: 40, right: 20, band: 'wide' });
  });

  it('fills a member with only left from the computation', () => {
    expect(applyPanelLayout(initialShellWidths, wide, { wide: { left: 30 } })).toMatchObject({ left: 30, right: wide.right });
  });

  it('keeps the widths when stacked', () => {
    const s: ShellWidths = { left: 30, right: 20, band: 'wide', savedRight: 28 };
    expect(applyPanelLayout(s, computePanelLayout(1200, 800, 25, 35), {})).toEqual({ ...s, band: 'stacked' });
  });
});

describe('dragging and narrowing', () => {
  it('clamps the dividers to their ranges', () => {
    expect(dragLeftPercent(25, 150, 1500)).toBeCloseTo(35, 9);
    expect(dragLeftPercent(25, 5000, 1500)).toBe(45);
    expect(dragLeftPercent(25, -5000, 1500)).toBe(15);
    expect(dragRightPercent(30, -150, 1500)).toBeCloseTo(40, 9);
    expect(dragRightPercent(30, -5000, 1500)).toBe(50);
    expect(dragRightPercent(30, 5000, 1500)).toBe(15);
  });

  it('narrows column 03 beside the drafting panel and restores it when the panel hides', () => {
    const s: ShellWidths = { left: 25, right: 28.7, band: 'standard', savedRight: null };
    expect(draftingRightLimit(1500, 25)).toBe(15);
    const narrowed = narrowForDrafting(s, true, 1500);
    expect(narrowed).toEqual({ ...s, right: 15, savedRight: 28.7 });
    // A second narrowing keeps the first saved value.
    expect(narrowForDrafting({ ...narrowed, right: 40 }, true, 1500).savedRight).toBe(28.7);
    expect(narrowForDrafting(narrowed, false, 1500)).toEqual({ ...s, savedRight: null });
  });

  it('changes nothing when column 03 already fits', () => {
    const s: ShellWidths = { left: 15, right: 15, band: 'wide', savedRight: null };
    expect(narrowForDrafting(s, true, 2600)).toBe(s);
    expect(narrowForDrafting(s, false, 2600)).toBe(s);
  });

  it.each([
    [2000, 30, ((2000 - 600 - 1040 - 32) / 2000) * 100],
    [3600, 15, 35],
    [1000, 15, 15],
    [900, 20, ((900 - 180 - 540 - 32) / 900) * 100],
    [0, 20, 24],
  ])('limits column 03 at %i px with left %i %% to %d %%', (w, left, t) => {
    expect(draftingRightLimit(w, left)).toBeCloseTo(t, 9);
  });
});
