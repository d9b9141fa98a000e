import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import App from '../src/App.vue';
import type { TavikShell } from '../src/bridge';
import { createAppRouter } from '../src/router';
import { defaultPublicSettings } from '../src/stores/settingsDefaults';
import { useSettingsStore } from '../src/stores/settings';
import { useShellStartStore } from '../src/stores/shellStart';
import { useUpdaterStore } from '../src/stores/updater';
import { THEME_STORAGE_KEY } from '../src/theme';
import { routeReached } from './support/routeReached';

const APP_INFO = { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'https://api.example.test/v1' };
const STATS = { total: 9, draft: 0, queued: 2, running: 1, succeeded: 3, failed: 3, cancelled: 0 };
const HEALTH = { status: 'stable', latencyMs: 80, avgLatencyMs: 90, stabilityScore: 100, samples: [], isActive: true };

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

function answers(overrides: Answers = {}): Answers {
  return {
    get_app_info: () => APP_INFO,
    get_settings: () => ({ ...defaultPublicSettings(), effectiveOutputDir: '/home/u/Tavik/output' }),
    get_job_stats: () => STATS,
    list_gallery_items_page: () => ({ items: [], total: 0, imageCount: 4, videoCount: 2 }),
    start_network_monitor: () => null,
    probe_network_now: () => HEALTH,
    get_network_health: () => HEALTH,
    ...overrides,
  };
}

function installShell(table: Answers = answers()) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const answer = table[command];
    if (!answer) throw new Error(`Command ${command} not found`);
    return answer(args);
  });
  const shell = { invoke, listen: vi.fn(() => () => {}) };
  window.__TAVIK_SHELL__ = shell as unknown as TavikShell;
  return shell;
}

async function mountApp(path = '/create', { answersFirst = false } = {}) {
  const pinia = createPinia();
  setActivePinia(pinia);
  // As the page's entry does: the first answers are asked for before the mount.
  if (answersFirst) await useShellStartStore().begin();
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  await router.isReady();
  const wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router };
}

function commands(shell: ReturnType<typeof installShell>): string[] {
  return shell.invoke.mock.calls.map((call) => call[0]);
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  delete window.__TAVIK_SHELL__;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('mount sequence', () => {
  it('without a stored key: loads, offers the onboarding dialog, fills the counters, starts no monitor', async () => {
    const shell = installShell();
    const { wrapper } = await mountApp();
    expect(commands(shell).slice(0, 2).sort()).toEqual(['get_app_info', 'get_settings']);
    expect(commands(shell)).toContain('get_job_stats');
    expect(commands(shell)).toContain('list_gallery_items_page');
    expect(commands(shell)).not.toContain('start_network_monitor');
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).not.toBeNull();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.10');
    expect(wrapper.get('[data-testid="service-state"]').text()).toBe('未配置');
    expect(wrapper.get('[data-testid="status-counters"]').text()).toBe('运行 1排队 2完成 3异常 3');
    expect(wrapper.get('[data-testid="active-tasks"]').text()).toContain('3');
    expect(wrapper.get('[data-testid="failed-badge"]').text()).toBe('3');
    expect(wrapper.get('[data-testid="failed-counter"]').classes()).toContain('danger');
    wrapper.unmount();
  });

  it('answers asked for before the mount are drawn by it and not asked for again', async () => {
    const shell = installShell();
    const { wrapper } = await mountApp('/create', { answersFirst: true });
    for (const command of ['get_app_info', 'get_job_stats', 'list_gallery_items_page']) {
      expect(commands(shell).filter((name) => name === command)).toHaveLength(1);
    }
    // Once by the shell's start, once more by the creation view's own mount.
    expect(commands(shell).filter((name) => name === 'get_settings')).toHaveLength(2);
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).not.toBeNull();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.10');
    expect(wrapper.get('[data-testid="failed-badge"]').text()).toBe('3');
    wrapper.unmount();
  });

  it('with a stored key: monitoring starts and the dialog never opens', async () => {
    const shell = installShell(
      answers({ get_settings: () => ({ ...defaultPublicSettings(), hasApiKey: true, apiKeyHint: '••••abcd' }) }),
    );
    const { wrapper } = await mountApp();
    expect(commands(shell)).toContain('start_network_monitor');
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).toBeNull();
    expect(wrapper.get('[data-testid="service-state"]').text()).toBe('已配置');
    expect(wrapper.get('[data-testid="net-label"]').text()).toBe('连接良好');
    wrapper.unmount();
  });

  it.each([
    ['settings that cannot be read', answers({ get_settings: () => { throw '解析设置文件失败: eof'; } })],
    ['an earlier dismissal in this window', answers()],
  ])('no dialog after %s', async (name, table) => {
    if (name.includes('dismissal')) sessionStorage.setItem('tavik-api-onboarding-dismissed', '1');
    installShell(table);
    const { wrapper } = await mountApp();
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).toBeNull();
    expect(wrapper.get('[data-testid="service-state"]').text()).toBe('未配置');
    wrapper.unmount();
  });

  it('outside the desktop client: fallback version, no dialog, nothing thrown', async () => {
    const { wrapper } = await mountApp();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.5');
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).toBeNull();
    expect(wrapper.get('[data-testid="output-text"]').text()).toBe('正在获取输出目录');
    wrapper.unmount();
  });

  it('get_app_info failures leave the fallback version and belong to no settings error', async () => {
    installShell(answers({ get_app_info: () => { throw { code: 'unknown_error', message: 'x', detail: null }; } }));
    const { wrapper } = await mountApp();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.5');
    expect(useSettingsStore().error).toBeNull();
    wrapper.unmount();
  });

  it('the silent update check runs 3 seconds after mount, and never after unmount', async () => {
    vi.useFakeTimers();
    installShell();
    const first = await mountApp();
    const updater = useUpdaterStore();
    const check = vi.spyOn(updater, 'checkForUpdates');
    await vi.advanceTimersByTimeAsync(2_999);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledWith({ showDialog: false, silent: true });
    first.wrapper.unmount();

    const second = await mountApp();
    const laterCheck = vi.spyOn(useUpdaterStore(), 'checkForUpdates');
    second.wrapper.unmount();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(laterCheck).not.toHaveBeenCalled();
  });
});

describe('onboarding dialog', () => {
  it.each([
    ['"稍后配置"', async () => (document.querySelector('[data-testid="onboarding-later"]') as HTMLElement).click()],
    ['Escape', async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
  ])('%s dismisses it for the session; the service button opens it again', async (_name, dismiss) => {
    installShell();
    const { wrapper } = await mountApp();
    await dismiss();
    await flushPromises();
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).toBeNull();
    expect(sessionStorage.getItem('tavik-api-onboarding-dismissed')).toBe('1');
    await wrapper.get('[data-testid="service-button"]').trigger('click');
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).not.toBeNull();
    wrapper.unmount();
  });

  it('continuing opens the settings onboarding', async () => {
    installShell();
    const { wrapper, router } = await mountApp();
    (document.querySelector('[data-testid="onboarding-continue"]') as HTMLElement).click();
    await routeReached(router, '/settings?onboarding=api-key');
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).toBeNull();
    wrapper.unmount();
  });

  it('a click on the backdrop does not close it', async () => {
    installShell();
    const { wrapper } = await mountApp();
    (document.querySelector('.onboarding-backdrop') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('[data-testid="onboarding-dialog"]')).not.toBeNull();
    wrapper.unmount();
  });
});

describe('routes, rail and sidebar', () => {
  it.each([
    ['/', '/create', 'rail-create', 'mode-text-to-image'],
    ['/create?mode=image-to-video', '/create?mode=image-to-video', 'rail-create', 'mode-image-to-video'],
    ['/create?mode=bogus', '/create?mode=bogus', 'rail-create', 'mode-text-to-image'],
    ['/jobs', '/jobs', 'rail-jobs', 'status-queued'],
    ['/jobs?status=failed', '/jobs?status=failed', 'rail-jobs', 'status-failed'],
    ['/jobs?status=all', '/jobs?status=all', 'rail-jobs', 'status-all'],
    ['/gallery', '/gallery', 'rail-gallery', 'gallery-all'],
    ['/gallery?type=video&page=0', '/gallery?type=video&page=0', 'rail-gallery', 'gallery-video'],
    ['/gallery?type=gif', '/gallery?type=gif', 'rail-gallery', 'gallery-all'],
  ])('%s shows %s with %s and %s active', async (path, fullPath, rail, entry) => {
    sessionStorage.setItem('tavik-api-onboarding-dismissed', '1');
    installShell(answers({ list_jobs_page: () => ({ items: [], total: 0, limit: 20, offset: 0 }) }));
    const { wrapper, router } = await mountApp(path);
    expect(router.currentRoute.value.fullPath).toBe(fullPath);
    expect(wrapper.get(`[data-testid="${rail}"]`).classes()).toContain('active');
    expect(wrapper.findAll('.rail-link.active')).toHaveLength(1);
    expect(wrapper.get(`[data-testid="${entry}"]`).classes()).toContain('active');
    expect(wrapper.findAll('.context-entry.active')).toHaveLength(1);
    wrapper.unmount();
  });

  it('the gallery sidebar counts and "全部作品" navigates without a query', async () => {
    sessionStorage.setItem('tavik-api-onboarding-dismissed', '1');
    installShell();
    const { wrapper, router } = await mountApp('/gallery?type=image');
    expect(wrapper.get('[data-testid="gallery-all"]').text()).toBe('全部作品6');
    await wrapper.get('[data-testid="gallery-all"]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/gallery');
    wrapper.unmount();
  });

  it('a path that matches no route shows an empty workspace', async () => {
    installShell();
    const { wrapper } = await mountApp('/nowhere');
    expect(wrapper.get('.workspace').text()).toBe('');
    wrapper.unmount();
  });

  it('the about view shows the product identity', async () => {
    installShell();
    const { wrapper } = await mountApp('/about');
    await flushPromises();
    expect(wrapper.find('.about-title').text()).toBe('Tavik Oculo');
    expect(wrapper.find('.about-version').text()).toContain('0.2.10');
    wrapper.unmount();
  });
});

describe('status bar', () => {
  it('copying the output path twice keeps the confirmation until 1.6 s after the second copy', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      installShell();
      const { wrapper } = await mountApp();
      const path = wrapper.get('[data-testid="output-path"]');
      expect(path.attributes('title')).toBe('/home/u/Tavik/output（双击复制完整路径）');
      await path.trigger('dblclick');
      await flushPromises();
      expect(writeText).toHaveBeenCalledWith('/home/u/Tavik/output');
      expect(wrapper.find('[data-testid="output-copied"]').exists()).toBe(true);
      await vi.advanceTimersByTimeAsync(1_000);
      await path.trigger('keydown', { key: 'Enter' });
      await flushPromises();
      await vi.advanceTimersByTimeAsync(1_000);
      expect(wrapper.find('[data-testid="output-copied"]').exists()).toBe(true);
      await vi.advanceTimersByTimeAsync(600);
      expect(wrapper.find('[data-testid="output-copied"]').exists()).toBe(false);

      writeText.mockRejectedValueOnce(new Error('denied'));
      await path.trigger('dblclick');
      await flushPromises();
      expect(wrapper.find('[data-testid="output-copied"]').exists()).toBe(false);
      wrapper.unmount();
    } finally {
      delete (navigator as unknown as Record<string, unknown>).clipboard;
    }
  });

  it('with a key the service button opens the settings', async () => {
    installShell(answers({ get_settings: () => ({ ...defaultPublicSettings(), hasApiKey: true }) }));
    const { wrapper, router } = await mountApp();
    await wrapper.get('[data-testid="service-button"]').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/settings');
    wrapper.unmount();
  });
});

describe('theme', () => {
  it.each([
    [null, 'dark'],
    ['light', 'light'],
    ['LIGHT', 'dark'],
    ['dark', 'dark'],
  ])('with stored theme %j applies and stores %s at mount, and the toggle flips it', async (stored, expected) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    installShell();
    const { wrapper } = await mountApp();
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(expected);

    await wrapper.get('.theme-toggle').trigger('click');
    const flipped = expected === 'dark' ? 'light' : 'dark';
    expect(document.documentElement.getAttribute('data-theme')).toBe(flipped);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe(flipped);
    wrapper.unmount();
  });

  it('shows the version that arrives after the first render', async () => {
    let answer: (value: unknown) => void = () => {};
    installShell(answers({ get_app_info: () => new Promise((resolve) => (answer = resolve)) }));
    const { wrapper } = await mountApp();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('0.2.5');
    answer({ ...APP_INFO, version: '9.9.9' });
    await flushPromises();
    expect(wrapper.get('[data-testid="app-version"]').text()).toBe('9.9.9');
    wrapper.unmount();
  });
});
