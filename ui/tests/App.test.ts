import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from '../src/App.vue';
import type { TavikShell } from '../src/bridge';
import { createAppRouter } from '../src/router';
import { useSettingsStore } from '../src/stores/settings';
import { THEME_STORAGE_KEY } from '../src/theme';

const APP_INFO = { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'https://api.example.test/v1' };

function installShell(invokeImpl: TavikShell['invoke']) {
  const shell = { invoke: vi.fn(invokeImpl), listen: vi.fn(() => () => {}) };
  window.__TAVIK_SHELL__ = shell;
  return shell;
}

// The shell is tested on a view that asks the back end for nothing itself.
async function mountApp(path = '/about') {
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  await router.isReady();
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router };
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  delete window.__TAVIK_SHELL__;
  document.body.innerHTML = '';
});

describe('App', () => {
  it('asks the back end for get_app_info once and shows its name and version', async () => {
    const shell = installShell(async (command) => (command === 'get_app_info' ? APP_INFO : null));
    const { wrapper } = await mountApp();

    expect(shell.invoke).toHaveBeenCalledTimes(1);
    expect(shell.invoke).toHaveBeenCalledWith('get_app_info', {});
    expect(wrapper.get('[data-testid="app-name"]').text()).toBe('Tavik Oculo');
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.10');
    expect(useSettingsStore().appInfo).toEqual(APP_INFO);
  });

  it.each([
    ['the command rejects', () => installShell(() => Promise.reject({ code: 'unknown_error', message: 'x', detail: null }))],
    ['the page runs outside the desktop client', () => undefined],
  ])('keeps the fallback version and no name when %s', async (_name, setUp) => {
    setUp();
    const { wrapper } = await mountApp();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.5');
    expect(wrapper.get('[data-testid="app-name"]').text()).toBe('');
    // get_app_info failures belong to no settings error.
    expect(useSettingsStore().error).toBeNull();
  });

  it('shows the answer that arrives after the first render', async () => {
    let answer: (value: unknown) => void = () => {};
    installShell(() => new Promise((resolve) => (answer = resolve)));
    const { wrapper } = await mountApp();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.5');
    answer({ ...APP_INFO, version: '9.9.9' });
    await flushPromises();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('9.9.9');
  });

  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['LIGHT', 'dark'],
    ['dark', 'dark'],
  ])('with stored theme %j applies and stores %s at mount, and the toggle flips it', async (stored, expected) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    installShell(async () => APP_INFO);
    const { wrapper } = await mountApp();
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(expected);

    await wrapper.get('.theme-toggle').trigger('click');
    const flipped = expected === 'dark' ? 'light' : 'dark';
    expect(document.documentElement.getAttribute('data-theme')).toBe(flipped);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(flipped);
  });

  it('redirects "/" to the creation view', async () => {
    installShell(async () => APP_INFO);
    const { wrapper, router } = await mountApp('/');
    expect(router.currentRoute.value.fullPath).toBe('/create');
    await flushPromises();
    expect(wrapper.find('[data-testid="view-CreateView"]').exists()).toBe(true);
  });

  it('the lazily loaded about view shows the product identity', async () => {
    installShell(async () => APP_INFO);
    const { wrapper } = await mountApp('/about');
    await flushPromises();
    expect(wrapper.find('.about-title').text()).toBe('Tavik Oculo');
    expect(wrapper.find('.about-version').text()).toContain('0.2.10');
  });
});
