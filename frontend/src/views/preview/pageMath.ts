// The page arithmetic of the preview: scale limits, the room the reading area
// leaves for a page, and the page field.

export const MIN_SCALE = 0.25;
export const MAX_SCALE = 3;
export const ZOOM_STEP = 0.25;

export function clampScale(scale: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

export interface Insets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

// The width and height a page may take inside the reading area: its client
// size less its inner margins and 2 px, never below 220 by 160.
export function availableSize(clientWidth: number, clientHeight: number, m: Insets): { width: number; height: number } {
  return {
    width: Math.max(clientWidth - m.left - m.right - 2, 220),
    height: Math.max(clientHeight - m.top - m.bottom - 2, 160),
  };
}

// What the page field keeps of a typed text: its digits.
export function pageFieldDigits(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

// The page a committed field goes to, or null when its number is not finite
// (the field then shows the current page again). An empty field reads as 0.
export function pageFieldTarget(text: string, pageCount: number): number | null {
  const n = text === '' ? 0 : Number(text);
  if (!Number.isFinite(n)) return null;
  return Math.min(Math.max(Math.round(n), 1), pageCount);
}
