// A list that draws only the rows in view, and a screenful around them, of
// the nearest scrolling box that holds it. A row is measured once drawn; a
// row not drawn yet counts with the height last measured for its size class
// (or the caller's estimate), so the list has its whole height from the
// start and the scroll bar is right.
import type { AriaRole, ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { OVERSCAN_PX } from '../../limits';
import { rowOffsets, rowRange } from './rowWindow';
import './windowedRows.css';

// Asks the list to bring the row of `key` into view (and inside it the
// element `selector` finds); a new `request` asks again.
export interface Reveal {
  key: string;
  selector?: string;
  request: number;
}

interface WindowedRowsProps<R> {
  rows: readonly R[];
  rowKey: (row: R) => string;
  // Rows of one class are drawn the same height until measured.
  sizeClass: (row: R) => string;
  estimate: (row: R) => number;
  // What else `sizeClass` and `estimate` answer by (a row opened, its
  // chapters): while the rows, this value and the measured heights stay the
  // same, the rows' places are kept from the last drawing instead of being
  // summed anew. Left out, they are summed at every drawing.
  sizing?: unknown;
  render: (row: R) => ComponentChildren;
  reveal?: Reveal | null;
  rowRole?: AriaRole;
}

function scrollBox(el: Element): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return p;
  }
  return null;
}

// What the list keeps of its rows between drawings while the rows and their
// sizing stay the same: each row's size class, the rows by key (made when
// first needed), and the places summed for the measurements of `measures`.
interface Places<R> {
  rows: readonly R[];
  sizing: unknown;
  classes: string[];
  index: Map<string, number> | null;
  measures: number;
  offsets: Float64Array;
}

export function WindowedRows<R>({ rows, rowKey, sizeClass, estimate, sizing, render, reveal, rowRole }: WindowedRowsProps<R>) {
  const boxRef = useRef<HTMLDivElement>(null);
  // Each row measured, with where it was in the rows then.
  const measured = useRef(new Map<string, { cls: string; height: number; at: number }>());
  const classHeights = useRef(new Map<string, number>());
  // Counts the changes of the two maps above.
  const measures = useRef(0);
  const places = useRef<Places<R> | null>(null);
  // The band of the list in view, in the list's own coordinates.
  const band = useRef<[number, number]>([0, 1000]);
  const drawn = useRef<[number, number]>([0, 0]);
  const offsetsRef = useRef<Float64Array>(new Float64Array(1));
  const revealed = useRef<number | null>(null);
  const scroller = useRef<HTMLElement | null>(null);
  const [, redraw] = useState(0);

  const heightOf = (row: R): number => {
    const cls = sizeClass(row);
    const m = measured.current.get(rowKey(row));
    if (m && m.cls === cls) return m.height;
    return classHeights.current.get(cls) ?? estimate(row);
  };
  let offsets: Float64Array;
  if (sizing === undefined) {
    offsets = rowOffsets(rows.length, (i) => heightOf(rows[i]!));
  } else {
    let kept = places.current;
    if (!kept || kept.rows !== rows || kept.sizing !== sizing) {
      kept = {
        rows,
        sizing,
        classes: rows.map(sizeClass),
        index: null,
        measures: -1,
        offsets: new Float64Array(1),
      };
      places.current = kept;
    }
    if (kept.measures !== measures.current) {
      // Each row by its class, then the rows measured in the class they
      // still have by their own height.
      const { classes } = kept;
      const heights = new Float64Array(rows.length);
      let cls: string | null = null;
      let clsHeight: number | undefined;
      for (let i = 0; i < rows.length; i += 1) {
        if (classes[i] !== cls) {
          cls = classes[i]!;
          clsHeight = classHeights.current.get(cls);
        }
        heights[i] = clsHeight ?? estimate(rows[i]!);
      }
      for (const [key, m] of measured.current) {
        let i: number | undefined = m.at;
        if (i >= rows.length || rowKey(rows[i]!) !== key) {
          kept.index ??= new Map(rows.map((r, k) => [rowKey(r), k]));
          i = kept.index.get(key);
        }
        if (i !== undefined && classes[i] === m.cls) heights[i] = m.height;
      }
      kept.offsets = rowOffsets(rows.length, (i) => heights[i]!);
      kept.measures = measures.current;
    }
    offsets = kept.offsets;
  }
  let [first, end] = rowRange(offsets, band.current[0] - OVERSCAN_PX, band.current[1] + OVERSCAN_PX);
  // Before any row has been measured, the first drawing is of one row only:
  // its layout meets the cost of the rows' first use of their fonts and
  // styles, and gives the height of its class and where the list is in view,
  // so that the band, drawn in the next task, is drawn once at its size.
  const sampling = classHeights.current.size === 0 && end > first;
  if (sampling) end = first + 1;
  offsetsRef.current = offsets;
  drawn.current = [first, end];

  // Where the list is in view, in the list's own coordinates.
  const readBand = (box: HTMLElement): void => {
    const r = box.getBoundingClientRect();
    const view = scroller.current?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
    band.current = [Math.max(view.top, 0) - r.top, Math.min(view.bottom, window.innerHeight) - r.top];
  };
  // Reads where the list is in view; draws again when other rows come into
  // the band.
  const follow = useRef<() => void>(() => {});
  follow.current = () => {
    const box = boxRef.current;
    if (!box) return;
    readBand(box);
    const [f, e] = rowRange(offsetsRef.current, band.current[0] - OVERSCAN_PX, band.current[1] + OVERSCAN_PX);
    if (f !== drawn.current[0] || e !== drawn.current[1]) redraw((n) => n + 1);
  };

  useLayoutEffect(() => {
    scroller.current = boxRef.current ? scrollBox(boxRef.current) : null;
    const onChange = (): void => follow.current();
    document.addEventListener('scroll', onChange, { capture: true, passive: true });
    window.addEventListener('resize', onChange);
    // A new width may wrap the rows' texts anew: measure them again.
    const observer = new ResizeObserver(() => redraw((n) => n + 1));
    if (scroller.current) observer.observe(scroller.current);
    return () => {
      document.removeEventListener('scroll', onChange, { capture: true });
      window.removeEventListener('resize', onChange);
      observer.disconnect();
    };
  }, []);

  // After each drawing: measure the drawn rows (reads only), then follow
  // the band, then bring a row asked for into view.
  useLayoutEffect(() => {
    const inner = boxRef.current?.firstElementChild;
    if (!inner) return;
    let changed = false;
    const firstOfClass = new Map<string, number>();
    for (const [k, el] of (Array.from(inner.children) as HTMLElement[]).entries()) {
      const key = el.dataset.key!;
      const at = first + k;
      const cls = el.dataset.size!;
      const height = el.getBoundingClientRect().height;
      const m = measured.current.get(key);
      if (!m || m.cls !== cls || Math.abs(m.height - height) > 0.5) measured.current.set(key, { cls, height, at });
      else m.at = at;
      // A row as high as the places gave it moves no other row: the list is
      // drawn again only for a row of another height.
      if (Math.abs(offsets[at + 1]! - offsets[at]! - height) > 0.5) changed = true;
      if (!firstOfClass.has(cls)) firstOfClass.set(cls, height);
    }
    for (const [cls, height] of firstOfClass) {
      if (classHeights.current.get(cls) !== height) {
        classHeights.current.set(cls, height);
        changed = true;
      }
    }
    if (sampling) {
      measures.current += 1;
      readBand(boxRef.current!);
      const next = setTimeout(() => redraw((n) => n + 1), 0);
      return () => clearTimeout(next);
    }
    if (changed) {
      measures.current += 1;
      redraw((n) => n + 1);
      return;
    }
    follow.current();
    if (!reveal || revealed.current === reveal.request) return;
    const at = rows.findIndex((r) => rowKey(r) === reveal.key);
    const box = boxRef.current!;
    const scrolled = scroller.current;
    if (at < 0 || !scrolled) {
      revealed.current = reveal.request;
      return;
    }
    if (at >= first && at < end) {
      const rowEl = (Array.from(inner.children) as HTMLElement[]).find((el) => el.dataset.key === reveal.key);
      rowEl?.scrollIntoView({ block: 'nearest' });
      if (reveal.selector) rowEl?.querySelector(reveal.selector)?.scrollIntoView({ block: 'nearest' });
      revealed.current = reveal.request;
      return;
    }
    // Not drawn: scroll to where it will be; the next drawing has it.
    const top = box.getBoundingClientRect().top - scrolled.getBoundingClientRect().top + scrolled.scrollTop;
    scrolled.scrollTop = top + offsets[at]! - scrolled.clientHeight / 3;
    follow.current();
  });

  return (
    <div ref={boxRef} class="window-rows" style={{ height: `${offsets[rows.length]}px` }}>
      <div class="window-rows-drawn" style={{ top: `${offsets[first]}px` }}>
        {rows.slice(first, end).map((row) => {
          const key = rowKey(row);
          return (
            <div key={key} class="window-row" role={rowRole} data-key={key} data-size={sizeClass(row)}>
              {render(row)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
