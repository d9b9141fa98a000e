/** The batch-deletion selection of the jobs view: job ids in the order ticked. */

export function toggleId(selection: readonly string[], id: string, ticked: boolean): string[] {
  const without = selection.filter((entry) => entry !== id);
  return ticked ? [...without, id] : without;
}

/** True when the page has finished jobs and every one of them is selected. */
export function allSelected(finishedIds: readonly string[], selection: readonly string[]): boolean {
  if (finishedIds.length === 0) return false;
  const chosen = new Set(selection);
  return finishedIds.every((id) => chosen.has(id));
}

/** The page to show after a batch deletion: the current one, unless it no longer exists. */
export function pageAfterBatchDelete(currentPage: number, totalAfter: number, pageSize: number): number {
  return Math.min(currentPage, Math.max(1, Math.ceil(totalAfter / pageSize)));
}
