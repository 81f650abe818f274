// The workspace's column arithmetic: layout bands, default widths, stored
// dragged widths and the narrowing of column 03 beside the drafting panel.
import { storageGet, storageSet } from '../lib/storage';

export type Band = 'stacked' | 'wide' | 'tall' | 'standard';
export type StoredBand = Exclude<Band, 'stacked'>;

export interface PanelLayout {
  band: Band;
  left: number;
  right: number;
}

export interface BandWidths {
  left?: number;
  right?: number;
}

export type LayoutWidths = Partial<Record<StoredBand, BandWidths>>;

export const LAYOUT_WIDTHS_KEY = 'quillstone:layout-widths:v1';

export const STACKED_LIMIT = 1260;
export const LEFT_DRAG = { min: 15, max: 45 } as const;
export const RIGHT_DRAG = { min: 15, max: 50 } as const;
const WIDE_RATIO = 1.85;
const WIDE_WIDTH = 1850;
const TALL_RATIO = 1.48;
const TALL_WIDTH = 1450;
const LEFT_PX = { min: 280, max: 420 } as const;
const RIGHT_PX = { min: 340, max: 520 } as const;
const GUTTER = 28;
const CENTRE_MIN = 620;
const DRAFTING_GUTTER = 32;
const NARROWED_RIGHT = { min: 15, max: 35, fallback: 24 } as const;

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

export function computePanelLayout(width: number, height: number, defaultLeft: number, defaultRight: number): PanelLayout {
  if (width <= STACKED_LIMIT) return { band: 'stacked', left: 100, right: 100 };
  const ratio = width / Math.max(height, 1);
  let band: Band;
  if (ratio >= WIDE_RATIO || width >= WIDE_WIDTH) band = 'wide';
  else if (ratio <= TALL_RATIO || width <= TALL_WIDTH) band = 'tall';
  else band = 'standard';
  let l = clamp((width * defaultLeft) / 100, LEFT_PX.min, LEFT_PX.max);
  let r = clamp((width * defaultRight) / 100, RIGHT_PX.min, RIGHT_PX.max);
  const centre = width - l - r - GUTTER;
  if (centre < CENTRE_MIN) {
    let shortfall = CENTRE_MIN - centre;
    const fromRight = Math.min(shortfall, Math.max(r - RIGHT_PX.min, 0));
    r -= fromRight;
    shortfall -= fromRight;
    if (shortfall > 0) l -= Math.min(shortfall, Math.max(l - LEFT_PX.min, 0));
  }
  return { band, left: (l / width) * 100, right: (r / width) * 100 };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// Takes the stored record only as an object of bands whose members are finite
// numbers, limited to the drag ranges; anything else counts as not stored, so
// the computed widths apply and a later drag writes a sound record.
export function sanitizeLayoutWidths(value: unknown): LayoutWidths {
  const out: LayoutWidths = {};
  if (!isObject(value)) return out;
  for (const band of ['wide', 'tall', 'standard'] as const) {
    const member = value[band];
    if (!isObject(member)) continue;
    const widths: BandWidths = {};
    if (isFiniteNumber(member.left)) widths.left = clamp(member.left, LEFT_DRAG.min, LEFT_DRAG.max);
    if (isFiniteNumber(member.right)) widths.right = clamp(member.right, RIGHT_DRAG.min, RIGHT_DRAG.max);
    if (widths.left !== undefined || widths.right !== undefined) out[band] = widths;
  }
  return out;
}

export function readLayoutWidths(): LayoutWidths {
  const text = storageGet(LAYOUT_WIDTHS_KEY);
  if (!text) return {};
  try {
    return sanitizeLayoutWidths(JSON.parse(text));
  } catch {
    return {};
  }
}

export function writeLayoutWidths(widths: LayoutWidths): void {
  storageSet(LAYOUT_WIDTHS_KEY, JSON.stringify(widths));
}

// The shell's widths state.
export interface ShellWidths {
  left: number;
  right: number;
  band: Band | null;
  savedRight: number | null;
}

export const initialShellWidths: ShellWidths = { left: 25, right: 35, band: null, savedRight: null };

// Applies a computed layout: a new band, or a band without stored widths,
// takes the stored or computed widths; otherwise the dragged widths stay.
export function applyPanelLayout(state: ShellWidths, layout: PanelLayout, stored: LayoutWidths): ShellWidths {
  if (layout.band === 'stacked') return state.band === 'stacked' ? state : { ...state, band: 'stacked' };
  const member = stored[layout.band];
  if (layout.band === state.band && member) return state;
  return {
    left: member?.left ?? layout.left,
    right: member?.right ?? layout.right,
    band: layout.band,
    savedRight: null,
  };
}

export function dragLeftPercent(startLeft: number, dx: number, width: number): number {
  return clamp(startLeft + (dx / width) * 100, LEFT_DRAG.min, LEFT_DRAG.max);
}

export function dragRightPercent(startRight: number, dx: number, width: number): number {
  return clamp(startRight - (dx / width) * 100, RIGHT_DRAG.min, RIGHT_DRAG.max);
}

// The widest column 03 (percent) that leaves room for the drafting panel and
// the page beside it.
export function draftingRightLimit(width: number, leftPercent: number): number {
  const panel = width >= 1180 ? 360 : width >= 980 ? 320 : 0;
  const reader = width >= 1180 ? 680 : 540;
  const room = width - (width * leftPercent) / 100 - (panel + reader) - DRAFTING_GUTTER;
  const t = (room / width) * 100;
  return Number.isFinite(t) ? clamp(t, NARROWED_RIGHT.min, NARROWED_RIGHT.max) : NARROWED_RIGHT.fallback;
}

export function narrowForDrafting(state: ShellWidths, draftingShown: boolean, width: number): ShellWidths {
  if (!draftingShown) {
    return state.savedRight === null ? state : { ...state, right: state.savedRight, savedRight: null };
  }
  const t = draftingRightLimit(width, state.left);
  if (state.right <= t) return state;
  return { ...state, right: t, savedRight: state.savedRight ?? state.right };
}

export function storeBandWidths(stored: LayoutWidths, band: Band | null, left: number, right: number): LayoutWidths {
  if (band === null || band === 'stacked') return stored;
  return { ...stored, [band]: { left, right } };
}
