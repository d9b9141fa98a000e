/**
 * Records how long the page took from its first inline script to the mount of
 * the application, for start-up measurements in browser tests.
 */
export function markAppReady(root: HTMLElement, now: number): number {
  const startedAt = Number(root.getAttribute('data-startup-at'));
  const elapsed = Math.max(0, Math.round(now - (Number.isFinite(startedAt) ? startedAt : 0)));
  root.setAttribute('data-app-ready-ms', String(elapsed));
  return elapsed;
}
