// @vitest-environment node
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../../src/stores/alert';

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('alert store', () => {
  it('a message alone gives a warning that hides after 5 seconds', () => {
    const alert = useAlertStore();
    alert.showAlert('网络波动');
    expect([alert.visible, alert.type, alert._key]).toEqual([true, 'warning', 1]);
    vi.advanceTimersByTime(4_999);
    expect(alert.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect([alert.visible, alert.message]).toEqual([false, '']);
  });

  it('a second alert 3 seconds later stays its own full 5 seconds', () => {
    const alert = useAlertStore();
    alert.showAlert('one');
    vi.advanceTimersByTime(3_000);
    alert.showAlert('two', 'error');
    vi.advanceTimersByTime(4_999);
    expect([alert.visible, alert.message, alert.type, alert._key]).toEqual([true, 'two', 'error', 2]);
    vi.advanceTimersByTime(1);
    expect(alert.visible).toBe(false);
  });

  it('hideAlert stops the timer, so it never hides a later alert', () => {
    const alert = useAlertStore();
    alert.showAlert('one');
    vi.advanceTimersByTime(4_000);
    alert.hideAlert();
    expect(alert.visible).toBe(false);
    vi.advanceTimersByTime(500);
    alert.showAlert('two');
    vi.advanceTimersByTime(4_900);
    expect(alert.visible).toBe(true);
  });
});
