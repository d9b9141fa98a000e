// Clean-up at the end of a test, in the order scopes unwind.
//
// node:test runs a test's after hooks in the order they were registered and
// stops at the first that throws. A test registers the removal of its data
// folder before it starts the program on that folder, so the removal would
// run while the program still writes there, fail, and leave the program and
// its browser running, holding the whole run. Here the last registered runs
// first, and every one runs; the first failure is the test's.

const pending = new WeakMap();

/** Runs `fn` when test `t` ends, before whatever was registered earlier. */
export function onTestEnd(t, fn) {
  let stack = pending.get(t);
  if (!stack) {
    stack = [];
    pending.set(t, stack);
    t.after(async () => {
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
