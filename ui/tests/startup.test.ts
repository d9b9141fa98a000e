import { describe, expect, it } from 'vitest';
import { markAppReady } from '../src/startup';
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
