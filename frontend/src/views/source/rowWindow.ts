// The arithmetic of a list that draws only the rows in view: where each row
// starts, and which rows a band of the list touches.

// The top of each row and, last, the list's whole height: offsets[i] is
// where row i starts, offsets[n] where the list ends.
export function rowOffsets(count: number, height: (i: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i += 1) offsets[i + 1] = offsets[i]! + height(i);
  return offsets;
}

// The rows [first, end) that the band from `top` to `bottom` (in the list's
// own coordinates) touches; an empty band past the end touches none.
export function rowRange(offsets: Float64Array, top: number, bottom: number): [number, number] {
  const count = offsets.length - 1;
  // The first row that ends below `top`.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1]! <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  // The first row that starts at or below `bottom`.
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid]! < bottom) lo = mid + 1;
    else hi = mid;
  }
  return [first, Math.max(first, lo)];
}
