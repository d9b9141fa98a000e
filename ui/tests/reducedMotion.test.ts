import { afterEach, describe, expect, it, vi } from 'vitest';
import { ownScrollBehavior } from '../src/reducedMotion';

describe('ownScrollBehavior', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    [true, 'auto'],
    [false, 'smooth'],
  ])('with less motion asked %s scrolls %s', (reduced, behavior) => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: reduced && query === '(prefers-reduced-motion: reduce)' }));
    expect(ownScrollBehavior()).toBe(behavior);
  });

  it('scrolls smoothly where the page cannot ask', () => {
    vi.stubGlobal('matchMedia', undefined);
    expect(ownScrollBehavior()).toBe('smooth');
  });
});
