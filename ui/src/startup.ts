/**
 * How long the mount waits, once the first view is ready, for the back end's
 * first answers: a back end that is slow to answer must not hold the whole
 * interface behind the start-up screen.
 */
export const FIRST_ANSWERS_GRACE_MS = 300;

/**
 * How long after the mount the fonts remembered from the start before are
 * checked again: well after the first frames, which the test (some 20 ms of
 * the page's only thread) would otherwise hold up.
 */
export const FONT_RECHECK_DELAY_MS = 3000;

const noop = () => undefined;

/**
 * Settles when the first view is ready (or its navigation has failed) and the
 * first answers have ended, but no later than `graceMs` after the view was
 * ready: answers that take longer are drawn when they come.
 */
export function whenReadyToMount(
  viewReady: Promise<unknown>,
  firstAnswers: Promise<unknown>,
  graceMs: number,
): Promise<void> {
  const settled = (promise: Promise<unknown>) => promise.then(noop, noop);
  const answered = settled(firstAnswers);
  return settled(viewReady).then(
    () =>
      new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, graceMs);
        void answered.then(() => {
          clearTimeout(timer);
          resolve();
        });
      }),
  );
}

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
