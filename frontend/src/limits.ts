// The page's limits, in one place. BACKEND_LIMITS holds the backend's that
// the page's own depend on, under their names in src/shell/limits.hpp: the
// contract test (test/commandContract.test.ts) compares them with what
// `quillstone-headless --limits` prints, and checks the page's limits
// against them.

export const BACKEND_LIMITS = {
  // The longest call frame the app reads on the direct channel: a call
  // number (4 bytes) and the call's JSON text in UTF-8.
  kMaxCallFrame: 64 * 1024 * 1024,
} as const;

// The longest call text, in UTF-16 units, sent on the direct channel; a
// longer one takes the message bridge. A unit is at most 3 bytes of UTF-8,
// so the frame stays within kMaxCallFrame.
export const MAX_DIRECT_TEXT = 16 * 1024 * 1024;

// Rows drawn beyond the visible band on each side of a windowed list.
export const OVERSCAN_PX = 500;

// The unit of pdf.js's range requests. A page's objects lie between the
// pages' images in a drawing set, each in a unit of its own: a small unit
// keeps what a page reads close to the bytes it needs.
export const PDF_RANGE_CHUNK = 4096;

// The longest file or folder name an export writes, in bytes of UTF-8: the
// desktop's file systems take at most 255 bytes (ext4 and most others) or
// 255 UTF-16 units (vfat, exFAT, NTFS), which are never more than the bytes.
export const MAX_NAME_BYTES = 255;
