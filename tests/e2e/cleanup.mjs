// Clean-up at the end of a test, in the order scopes unwind.
//
// node:test runs a test's after hooks in the order they were registered and
// stops at the first that throws. A test registers the removal of its data
// folder before it starts the program on that folder, so the removal would
// run while the program still writes there, fail, and leave the program and
// its browser running, holding the whole run. Here the last registered runs
// first, and every one runs; the first failure is the test's.

const pending = new WeakMap();

// The signals of the tests whose clean-up has not run yet, oldest first.
// node:test runs a file's tests one at a time, so the newest is the one
// running, or one that its limit has just ended.
const running = [];

/**
 * The signal of the test running now, aborted once it ends (its limit reached
 * or not); null outside a test that registered a clean-up.
 */
export function runningTestSignal() {
  return running.at(-1) ?? null;
}

/** Runs `fn` when test `t` ends, before whatever was registered earlier. */
export function onTestEnd(t, fn) {
  let stack = pending.get(t);
  if (!stack) {
    stack = [];
    pending.set(t, stack);
    running.push(t.signal);
    t.after(async () => {
      running.splice(running.indexOf(t.signal), 1);
      const failures = [];
      while (stack.length > 0) {
        try {
          await stack.pop()();
        } catch (error) {
          failures.push(error);
        }
      }
      if (failures.length > 0) throw failures[0];
    });
  }
  stack.push(fn);
}
