// The line under a document's name: its path and, after " · ", its page
// count or type. A path too long for the line is cut at its start, so the
// folder and the file name stay in view; the file's whole path (the
// leading "/" included) is the tooltip. The
// element keeps the whole path as its text; the cut one is what it draws.
//
// The lines of all drawn rows share one observer of their widths: a change
// of the column's width fits them all in one pass that reads every width
// before it writes any cut, so the rows are laid out once, not once each.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { cutPathStart, textMeasure } from './pathTail';

// Room left unused so that a measure a fraction short never shows a cut glyph.
const SAFETY_PX = 1;

interface Line {
  pathEl: HTMLElement;
  sizeEl: HTMLElement;
  path: string;
}

const lines = new Map<Element, Line>();
let observer: ResizeObserver | null = null;

function fitLines(entries: readonly ResizeObserverEntry[]): void {
  const rooms: [Line, number][] = [];
  for (const entry of entries) {
    const line = lines.get(entry.target);
    const width = entry.contentRect.width;
    if (line && width > 0) rooms.push([line, width - line.sizeEl.getBoundingClientRect().width - SAFETY_PX]);
  }
  if (rooms.length === 0) return;
  const width = textMeasure(rooms[0]![0].pathEl);
  for (const [line, room] of rooms) {
    const shown = cutPathStart(line.path, room, width);
    if (shown === line.path) delete line.pathEl.dataset.cut;
    else line.pathEl.dataset.cut = shown;
  }
}

export function DocMetaLine({ path, fullPath, size }: { path: string; fullPath: string; size: string }) {
  const lineRef = useRef<HTMLDivElement>(null);
  const pathRef = useRef<HTMLSpanElement>(null);
  const sizeRef = useRef<HTMLSpanElement>(null);

  // Observing anew hands the line's width to the next fitting pass (before
  // the next paint), also when only its texts changed.
  useLayoutEffect(() => {
    const line = lineRef.current;
    const pathEl = pathRef.current;
    const sizeEl = sizeRef.current;
    if (!line || !pathEl || !sizeEl) return;
    observer ??= new ResizeObserver(fitLines);
    lines.set(line, { pathEl, sizeEl, path });
    observer.observe(line);
    return () => {
      observer?.unobserve(line);
      lines.delete(line);
    };
  }, [path, size]);

  return (
    <div class="doc-meta" ref={lineRef}>
      <span class="doc-path" ref={pathRef} title={fullPath}>
        <bdi dir="ltr">{path}</bdi>
      </span>
      <span class="doc-size" ref={sizeRef}>
        {size}
      </span>
    </div>
  );
}
