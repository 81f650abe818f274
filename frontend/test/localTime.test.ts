// Stored UTC time stamps shown as the user's own day.
import { afterAll, describe, expect, it } from 'vitest';
import { localDate } from '../src/lib/localTime';

const zone = process.env.TZ;
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe('local dates', () => {
  it.each([
    ['Asia/Shanghai', '2026-03-01T19:48:00Z', '2026-03-02'],
    ['Asia/Shanghai', '2026-03-01T15:59:59Z', '2026-03-01'],
    ['America/New_York', '2026-03-02T03:00:00Z', '2026-03-01'],
    ['UTC', '2026-03-01T23:59:59Z', '2026-03-01'],
    ['Asia/Shanghai', 'not a time', 'not a time'],
  ])('in %s, %s is the day %s', (tz, stamp, day) => {
    process.env.TZ = tz;
    expect(localDate(stamp)).toBe(day);
  });
});
