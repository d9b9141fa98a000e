// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createBusyJobs } from '../../src/views/jobs/busyJobs';

function gate() {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

describe('busy jobs', () => {
  it('a second action of the same kind on a busy job runs nothing', async () => {
    const busy = createBusyJobs();
    const first = gate();
    let runs = 0;
    const running = busy.run('delete', 'a', async () => {
      runs += 1;
      await first.promise;
    });
    expect(await busy.run('delete', 'a', async () => void (runs += 1))).toBe(false);
    expect(runs).toBe(1);
    first.open();
    expect(await running).toBe(true);
    expect(busy.isBusy('delete', 'a')).toBe(false);
  });

  it("one job's end leaves another job of the same kind busy", async () => {
    const busy = createBusyJobs();
    const a = gate();
    const b = gate();
    const runA = busy.run('retry', 'a', () => a.promise);
    const runB = busy.run('retry', 'b', () => b.promise);
    expect([busy.isBusy('retry', 'a'), busy.isBusy('retry', 'b')]).toEqual([true, true]);
    a.open();
    await runA;
    expect([busy.isBusy('retry', 'a'), busy.isBusy('retry', 'b')]).toEqual([false, true]);
    b.open();
    await runB;
    expect(busy.isBusy('retry', 'b')).toBe(false);
  });

  it('kinds are apart, and a failure clears the mark and reaches the caller', async () => {
    const busy = createBusyJobs();
    const pause = gate();
    const running = busy.run('pause', 'a', () => pause.promise);
    expect([busy.isBusy('pause', 'a'), busy.isBusy('resume', 'a')]).toEqual([true, false]);
    pause.open();
    await running;
    await expect(busy.run('resume', 'a', () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    expect(busy.isBusy('resume', 'a')).toBe(false);
  });
});
