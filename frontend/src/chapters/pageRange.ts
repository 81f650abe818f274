// A chapter's pages, first to last: it starts on page 1 or later and ends on
// or after its first page, both whole numbers (a fraction or NaN would reach
// the backend otherwise). Whether they lie within a document is asked after.
// The backend's rule is the same (is_page_range in src/commands/common.hpp).
export function isPageRange(start: number, end: number): boolean {
  return Number.isInteger(start) && Number.isInteger(end) && start >= 1 && end >= start;
}
