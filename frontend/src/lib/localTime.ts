// Time stamps as the page shows them: stored in UTC ("2026-01-01T19:48:00Z"),
// shown in the user's own time zone.

const pad = (n: number): string => String(n).padStart(2, '0');

// The local calendar day of a stored time stamp, "YYYY-MM-DD"; a text that
// is no time stamp is shown as it is.
export function localDate(stamp: string): string {
  const t = new Date(stamp);
  if (Number.isNaN(t.getTime())) return stamp;
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}`;
}
