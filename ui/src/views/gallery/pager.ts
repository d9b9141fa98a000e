/** The gallery's pager: which page buttons and ellipses to show, and the range line. */

export type PagerEntry = { kind: 'page'; page: number } | { kind: 'ellipsis'; key: string };

/** At most this many pages are all shown as buttons. */
const ALL_PAGES_UP_TO = 7;

export function pagerEntries(current: number, last: number): PagerEntry[] {
  const page = (n: number): PagerEntry => ({ kind: 'page', page: n });
  if (last <= ALL_PAGES_UP_TO) return Array.from({ length: Math.max(1, last) }, (_, i) => page(i + 1));
  const entries: PagerEntry[] = [page(1)];
  if (current > 4) entries.push({ kind: 'ellipsis', key: 'before' });
  for (let n = Math.max(2, current - 1); n <= Math.min(last - 1, current + 1); n += 1) entries.push(page(n));
  if (current < last - 3) entries.push({ kind: 'ellipsis', key: 'after' });
  entries.push(page(last));
  return entries;
}

/** The first and last item numbers shown on a page; the start is 0 for an empty gallery. */
export function shownRange(currentPage: number, pageSize: number, total: number): { start: number; end: number } {
  if (total <= 0) return { start: 0, end: 0 };
  return { start: (currentPage - 1) * pageSize + 1, end: Math.min(currentPage * pageSize, total) };
}

/** A requested page held within the pages that exist. */
export function clampPage(page: number, last: number): number {
  return Math.min(Math.max(1, page), Math.max(1, last));
}
