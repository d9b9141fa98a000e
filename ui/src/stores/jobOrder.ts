/**
 * Job copies arrive from several roads (command answers, the job-updated
 * event, page loads) in any order. A copy never replaces a newer copy of the
 * same job: `updatedAt` tells which one the back end saved last.
 */

// Stored times carry 0, 3, 6 or 9 digits of fraction; padded to nine they
// compare as texts when their offsets agree.
const TIME_PATTERN = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)$/;

function timeKey(value: string): { key: string; offset: string } | null {
  const match = TIME_PATTERN.exec(value);
  if (!match) return null;
  const offset = match[3] === 'Z' ? '+00:00' : match[3];
  return { key: `${match[1]}.${(match[2] ?? '').padEnd(9, '0')}`, offset };
}

/** Negative when a is earlier than b, positive when later, 0 when equal or not comparable. */
export function compareTimes(a: string | null | undefined, b: string | null | undefined): number {
  if (!a || !b) return 0;
  const ka = timeKey(a);
  const kb = timeKey(b);
  if (ka && kb && ka.offset === kb.offset) return ka.key < kb.key ? -1 : ka.key > kb.key ? 1 : 0;
  const ta = Date.parse(a);
  const tb = Date.parse(b);
  if (!Number.isFinite(ta) || !Number.isFinite(tb)) return 0;
  return Math.sign(ta - tb);
}

interface Timed {
  id: string;
  updatedAt: string;
}

/** True when `incoming` may replace `current`: another job, or a copy not older than it. */
export function mayReplace(current: Timed | null | undefined, incoming: Timed): boolean {
  if (!current || current.id !== incoming.id) return true;
  return compareTimes(incoming.updatedAt, current.updatedAt) >= 0;
}
