import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useJobsStore } from '../../src/stores/jobs';
import { useSettingsStore } from '../../src/stores/settings';
import { useShellStartStore } from '../../src/stores/shellStart';
import { defaultPublicSettings } from '../../src/stores/settingsDefaults';
import { installFakeShell } from '../support/fakeShell';

const STATS = { total: 2, draft: 0, queued: 1, running: 0, succeeded: 1, failed: 0, cancelled: 0 };

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

function track(promise: Promise<void>) {
  const state = { settled: false };
  void promise.then(() => {
    state.settled = true;
  });
  return state;
}

describe('shell start', () => {
  it('asks each first answer once, however often it is asked to begin', async () => {
    const shell = installFakeShell();
    const start = useShellStartStore();
    void start.begin();
    void start.begin();
    void start.settingsAnswered();
    await flushPromises();
    const asked = shell.invoke.mock.calls.map((call) => call[0]);
    expect(asked.slice(0, 2)).toEqual(['get_app_info', 'get_settings']);
    expect([...asked].sort()).toEqual(['get_app_info', 'get_job_stats', 'get_settings', 'list_gallery_items_page']);
  });

  it('the settings are answered before the counters; both show once in', async () => {
    const shell = installFakeShell();
    const start = useShellStartStore();
    const all = track(start.begin());
    const settingsDone = track(start.settingsAnswered());
    await flushPromises();
    shell.take('get_app_info').resolve({ name: 'Tavik Oculo', version: '1.2.3', apiBaseUrl: 'https://a.example' });
    await flushPromises();
    expect(settingsDone.settled).toBe(false);
    shell.take('get_settings').resolve({ ...defaultPublicSettings(), hasApiKey: true });
    await flushPromises();
    expect(settingsDone.settled).toBe(true);
    expect(useSettingsStore().settings.hasApiKey).toBe(true);
    expect(all.settled).toBe(false);
    shell.take('get_job_stats').resolve(STATS);
    await flushPromises();
    expect(all.settled).toBe(true);
    expect(useJobsStore().stats).toEqual(STATS);
  });

  it('failed answers end the start all the same, each failure kept where it belongs', async () => {
    const shell = installFakeShell();
    const start = useShellStartStore();
    const all = track(start.begin());
    await flushPromises();
    shell.take('get_app_info').reject({ code: 'unknown_error', message: 'x', detail: null });
    shell.take('get_settings').reject('解析设置文件失败: eof');
    shell.take('get_job_stats').reject('数据库不可用');
    await flushPromises();
    expect(all.settled).toBe(true);
    expect(useSettingsStore().error).toBe('解析设置文件失败: eof');
    expect(useJobsStore().error).toBe('数据库不可用');
  });
});
