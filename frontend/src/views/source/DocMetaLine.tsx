// The line under a document's name: its path and, after " · ", its page
// count or type. A path too long for the line is cut at its start, so the
// folder and the file name stay in view; the file's whole path (the
// leading "/" included) is the tooltip. The
// element keeps the whole path as its text; the cut one is what it draws.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { cutPathStart, textMeasure } from './pathTail';

// Room left unused so that a measure a fraction short never shows a cut glyph.
const SAFETY_PX = 1;

export function DocMetaLine({ path, fullPath, size }: { path: string; fullPath: string; size: string }) {
  const lineRef = useRef<HTMLDivElement>(null);
  const pathRef = useRef<HTMLSpanElement>(null);
  const sizeRef = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(path);
  const cut = shown === path ? undefined : shown;

  useLayoutEffect(() => {
    const line = lineRef.current;
    const pathEl = pathRef.current;
    const sizeEl = sizeRef.current;
    if (!line || !pathEl || !sizeEl) return;
    const fit = (): void => {
      const lineWidth = line.getBoundingClientRect().width;
      if (lineWidth <= 0) return;
      const room = lineWidth - sizeEl.getBoundingClientRect().width - SAFETY_PX;
      setShown(cutPathStart(path, room, textMeasure(pathEl)));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(line);
    return () => observer.disconnect();
  }, [path, size]);

  return (
    <div class="doc-meta" ref={lineRef}>
      <span class="doc-path" ref={pathRef} title={fullPath} data-cut={cut}>
        <bdi dir="ltr">{path}</bdi>
      </span>
      <span class="doc-size" ref={sizeRef}>
        {size}
      </span>
    </div>
  );
}
