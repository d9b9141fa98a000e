// @vitest-environment node
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { useAlertStore } from '../../src/stores/alert';
import { useAnnouncerStore } from '../../src/stores/announcer';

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

  it('while held it stays; let go, it stays its full five seconds again', () => {
    const alert = useAlertStore();
    alert.showAlert('网络波动');
    vi.advanceTimersByTime(4_000);
    alert.holdAlert(true);
    vi.advanceTimersByTime(60_000);
    expect(alert.visible).toBe(true);
    alert.holdAlert(false);
    vi.advanceTimersByTime(4_999);
    expect(alert.visible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(alert.visible).toBe(false);
  });

  it('a hold ends with its banner: the next alert hides after its five seconds', () => {
    const alert = useAlertStore();
    alert.showAlert('one');
    alert.holdAlert(true);
    alert.hideAlert();
    alert.showAlert('two');
    vi.advanceTimersByTime(5_000);
    expect(alert.visible).toBe(false);
  });

  it('the banner shows the whole text; the shell says its start, as an alert', async () => {
    const alert = useAlertStore();
    const announcer = useAnnouncerStore();
    const long = `总帧数超出上限：${'帧'.repeat(7_800)}`;
    alert.showAlert(long, 'error');
    await nextTick();
    await nextTick();
    expect(alert.message).toBe(long);
    expect(announcer.assertive.startsWith('总帧数超出上限：帧')).toBe(true);
    expect([...announcer.assertive].length).toBe(120);
    expect(announcer.polite).toBe('');
  });
});
