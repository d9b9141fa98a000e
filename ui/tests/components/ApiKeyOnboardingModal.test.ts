import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TavikShell } from '../../src/bridge';
import ApiKeyOnboardingModal from '../../src/components/ApiKeyOnboardingModal.vue';
import GlobalAlert from '../../src/components/GlobalAlert.vue';
import { useAlertStore } from '../../src/stores/alert';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
  document.body.innerHTML = '';
});

function button(label: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

describe('ApiKeyOnboardingModal', () => {
  it('a failed opening of the platform shows its text and re-enables the button; a later success clears it', async () => {
    const invoke = vi
      .fn()
      .mockRejectedValueOnce('Not allowed to open url https://tavikai.example/')
      .mockResolvedValueOnce(null);
    window.__TAVIK_SHELL__ = { invoke, listen: vi.fn() } as unknown as TavikShell;
    const wrapper = mount(ApiKeyOnboardingModal, { attachTo: document.body });
    button('打开 Tavik AI 官网').click();
    await flushPromises();
    expect(invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: 'https://tavikai.example/' });
    // The user reads why in Chinese, not the shell's English refusal.
    expect(document.querySelector('[data-testid="onboarding-error"]')?.textContent).toBe(
      '打开 Tavik AI 官网失败: 该地址不在允许打开的范围内',
    );
    expect(button('打开 Tavik AI 官网').disabled).toBe(false);
    expect(button('打开 Tavik AI 官网').getAttribute('aria-disabled')).toBeNull();
    button('打开 Tavik AI 官网').click();
    await flushPromises();
    expect(document.querySelector('[data-testid="onboarding-error"]')).toBeNull();
    wrapper.unmount();
  });

  it('"关闭客户端" closes the main window inside the desktop client only', async () => {
    const wrapper = mount(ApiKeyOnboardingModal, { attachTo: document.body });
    button('关闭客户端').click();
    await flushPromises();
    const invoke = vi.fn().mockRejectedValue('plugin:window|close not allowed');
    window.__TAVIK_SHELL__ = { invoke, listen: vi.fn() } as unknown as TavikShell;
    button('关闭客户端').click();
    await flushPromises();
    expect(invoke).toHaveBeenCalledWith('plugin:window|close', { label: 'main' });
    wrapper.unmount();
  });

  it('Escape emits close and the listener goes with the dialog', async () => {
    const onClose = vi.fn();
    const wrapper = mount(ApiKeyOnboardingModal, { attachTo: document.body, attrs: { onClose } });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    wrapper.unmount();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('GlobalAlert', () => {
  it('shows the message as text, keyed per alert, and its close button hides it', async () => {
    const wrapper = mount(GlobalAlert, { attachTo: document.body });
    const alert = useAlertStore();
    alert.showAlert('<b>不是标记</b>', 'error');
    await flushPromises();
    const banner = wrapper.get('[data-testid="global-alert"]');
    expect(banner.classes()).toEqual(['global-alert', 'error']);
    expect(banner.find('.global-alert-text').text()).toBe('<b>不是标记</b>');
    expect(banner.find('b').exists()).toBe(false);
    await wrapper.get('.global-alert-close').trigger('click');
    expect(alert.visible).toBe(false);
    wrapper.unmount();
  });
});
