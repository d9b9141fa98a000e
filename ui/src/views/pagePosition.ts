/**
 * Where a page turn has taken the user, said once the page is shown: the
 * focus stays on the pressed button, so nothing else tells a screen reader
 * that the list below it changed.
 */
export function pagePositionText(page: number, pages: number): string {
  return `第 ${page} / ${pages} 页`;
}
