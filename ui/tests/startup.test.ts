import { afterEach, describe, expect, it, vi } from 'vitest';
import { markAppReady, whenReadyToMount } from '../src/startup';
import { readStoredTheme } from '../src/theme';

describe('markAppReady', () => {
  it.each([
    ['a recorded start', '100.2', 350.6, 250],
    ['rounding to the nearest millisecond', '0', 10.5, 11],
    ['no recorded start counts from 0', null, 42.4, 42],
    ['a start that is not a number counts from 0', 'soon', 42.4, 42],
    ['a clock that went backwards gives 0', '500', 20, 0],
  ])('%s', (_name, startedAt, now, expected) => {
    const root = document.createElement('html');
    if (startedAt !== null) root.setAttribute('data-startup-at', startedAt);
    expect(markAppReady(root, now)).toBe(expected);
    expect(root.getAttribute('data-app-ready-ms')).toBe(String(expected));
  });
});

describe('whenReadyToMount', () => {
  type Gate = { promise: Promise<unknown>; resolve: () => void; reject: () => void };
  function gate(): Gate {
    let resolve: () => void = () => {};
    let reject: () => void = () => {};
    const promise = new Promise<void>((yes, no) => {
      resolve = yes;
      reject = () => no(new Error('failed'));
    });
    return { promise, resolve, reject };
  }

  function watch(view: Gate, answers: Gate) {
    const state = { mounted: false };
    void whenReadyToMount(view.promise, answers.promise, 300).then(() => {
      state.mounted = true;
    });
    return state;
  }

  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['answers first, then the view', ['answers', 'view']],
    ['the view first, then the answers', ['view', 'answers']],
    ['failed answers, then the view', ['answers-fail', 'view']],
    ['a failed navigation, then the answers', ['view-fail', 'answers']],
  ])('%s: mounts once both have ended, not before', async (_name, steps) => {
    vi.useFakeTimers();
    const view = gate();
    const answers = gate();
    const state = watch(view, answers);
    const [first, second] = steps;
    const run = (step: string) =>
      ({ view: view.resolve, 'view-fail': view.reject, answers: answers.resolve, 'answers-fail': answers.reject })[
        step
      ]!();
    run(first);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.mounted).toBe(false);
    run(second);
    await vi.advanceTimersByTimeAsync(0);
    expect(state.mounted).toBe(true);
  });

  it('answers that do not come hold the mount for the grace after the view, no longer', async () => {
    vi.useFakeTimers();
    const view = gate();
    const answers = gate();
    const state = watch(view, answers);
    // The grace counts from the view, not from the start.
    await vi.advanceTimersByTimeAsync(1_000);
    expect(state.mounted).toBe(false);
    view.resolve();
    await vi.advanceTimersByTimeAsync(299);
    expect(state.mounted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(state.mounted).toBe(true);
  });
});

describe('readStoredTheme', () => {
  it('falls back to dark when the storage throws', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(readStoredTheme(storage)).toBe('dark');
  });
});
