import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import GlobalAlert from '../../src/components/GlobalAlert.vue';
import { ALERT_VISIBLE_MS, useAlertStore } from '../../src/stores/alert';

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  document.body.innerHTML = `
    <main class="workspace" tabindex="0"><button id="first">生成图片</button><button id="origin">清空本次创作</button></main>
    <div id="host"></div>`;
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

async function shownBanner() {
  const wrapper = mount(GlobalAlert, { attachTo: '#host' });
  useAlertStore().showAlert('总帧数必须满足 8n + 1，例如 81、121、241 或 441。');
  await nextTick();
  return wrapper;
}

const byId = (id: string) => document.getElementById(id) as HTMLElement;
const closeButton = () => document.querySelector<HTMLElement>('.global-alert-close')!;
const banner = () => document.querySelector('[data-testid="global-alert"]');

describe('the alert banner and the keyboard', () => {
  it('is no live region of its own, the shell says its text, but a named region, so its text lies within a landmark', async () => {
    await shownBanner();
    expect(banner()?.getAttribute('role')).toBe('region');
    expect(banner()?.getAttribute('aria-label')).toBe('提示');
    expect(banner()?.querySelector('[role="alert"], [aria-live]')).toBeNull();
  });

  it.each([
    ['back to where it came from', () => {}, 'origin'],
    ['to the view\'s first control when that one is gone', () => byId('origin').remove(), 'first'],
  ])('✕ pressed by keyboard hands the focus %s', async (_, meanwhile, expected) => {
    await shownBanner();
    byId('origin').focus();
    closeButton().focus();
    meanwhile();
    closeButton().click();
    await nextTick();
    expect(banner()).toBeNull();
    expect(document.activeElement?.id).toBe(expected);
  });

  it('does not hide while the focus is inside; once it leaves, five seconds later', async () => {
    await shownBanner();
    byId('origin').focus();
    closeButton().focus();
    vi.advanceTimersByTime(ALERT_VISIBLE_MS * 4);
    await nextTick();
    expect(banner()).not.toBeNull();
    byId('first').focus();
    vi.advanceTimersByTime(ALERT_VISIBLE_MS - 1);
    await nextTick();
    expect(banner()).not.toBeNull();
    vi.advanceTimersByTime(1);
    await nextTick();
    expect(banner()).toBeNull();
    expect(document.activeElement?.id).toBe('first');
  });

  it('does not hide while the pointer is over it', async () => {
    await shownBanner();
    banner()!.dispatchEvent(new Event('pointerenter'));
    vi.advanceTimersByTime(ALERT_VISIBLE_MS * 2);
    await nextTick();
    expect(banner()).not.toBeNull();
    banner()!.dispatchEvent(new Event('pointerleave'));
    vi.advanceTimersByTime(ALERT_VISIBLE_MS);
    await nextTick();
    expect(banner()).toBeNull();
  });

  it('a new alert in place of the focused banner hands the focus back, and its own five seconds run', async () => {
    await shownBanner();
    byId('origin').focus();
    closeButton().focus();
    useAlertStore().showAlert('第二条提示', 'error');
    await nextTick();
    expect(document.activeElement?.id).toBe('origin');
    expect(banner()?.textContent).toContain('第二条提示');
    vi.advanceTimersByTime(ALERT_VISIBLE_MS);
    await nextTick();
    expect(banner()).toBeNull();
  });
});
