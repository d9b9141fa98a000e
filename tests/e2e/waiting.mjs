// Waiting on a condition with no clock of its own. Such a wait ends when what
// it waits for holds, or when the test it runs in ends: a step on a busy
// machine (a sanitizer build beside other builds) takes as long as it takes,
// and only a whole test is bounded, by its own limit sized by its work. A
// wait cut short by that limit says on the standard error what it waited for
// and what it last read: the test has failed already, and node:test reports
// nothing that its body does afterwards.

import { runningTestSignal } from './cleanup.mjs';

const POLL_MS = 50;

// The timer holds the event loop: a wait whose condition no open handle can
// change any more still goes on until its test's limit ends it.
function pause(ms) {
  return new Promise((resolve) => {
    setTimeout(resolve, ms);
  });
}

/**
 * Reads `read()` until `holds(value)`; resolves with the last value read, also
 * when the running test ended first. A read that fails counts as undefined.
 * Outside a test it waits as long as it takes.
 */
export async function readUntil(read, holds, what = 'a condition') {
  const ended = runningTestSignal();
  // A read after the test's end may fail only because its page is closed:
  // what the wait saw is the last value read before that.
  let seen;
  for (;;) {
    const aborted = Boolean(ended?.aborted);
    const value = await read().catch(() => undefined);
    if (holds(value)) return value;
    if (!aborted) seen = value;
    if (aborted) {
      const shown = JSON.stringify(seen) ?? String(seen);
      process.stderr.write(`the test ended while waiting for ${what}; it last read ${shown.slice(0, 500)}\n`);
      return value;
    }
    await pause(POLL_MS);
  }
}

/**
 * Notes the step a test is in, with the time, among the test's diagnostics:
 * a test that its limit ends then shows which step it stood in, and how long
 * each step before it took.
 */
export function stepNotes(t) {
  return (what) => t.diagnostic(`${new Date().toISOString()} ${what}`);
}
