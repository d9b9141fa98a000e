import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useNetworkStore } from '../../src/stores/network';
import { useSettingsStore } from '../../src/stores/settings';
import { apiKeyStatusLabel, defaultPublicSettings } from '../../src/stores/settingsDefaults';
import type { SaveSettingsInput } from '../../src/types';
import { installFakeShell } from '../support/fakeShell';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

const INPUT: SaveSettingsInput = { ...defaultPublicSettings() };

describe('apiKeyStatusLabel', () => {
  it.each([
    [{ hasApiKey: true, apiKeyHint: '••••abcd' }, '已保存 ••••abcd'],
    [{ hasApiKey: true, apiKeyHint: null }, '已保存 API Key'],
    [{ hasApiKey: false, apiKeyHint: null }, '未保存 API Key'],
  ])('%j -> %s', (settings, label) => {
    expect(apiKeyStatusLabel(settings)).toBe(label);
  });

  it('starts as "未保存 API Key"', () => {
    expect(useSettingsStore().apiKeyStatusLabel).toBe('未保存 API Key');
  });
});

describe('settings store', () => {
  it('a failed load keeps the defaults and records the plain message', async () => {
    installFakeShell({
      get_settings: () => {
        throw '解析设置文件失败: eof';
      },
    });
    const store = useSettingsStore();
    await store.loadSettings();
    expect(store.error).toBe('解析设置文件失败: eof');
    expect(store.settings).toEqual(defaultPublicSettings());
    expect(store.loading).toBe(false);
  });

  it.each([
    ['with a key starts monitoring', true, ['save_settings', 'start_network_monitor', 'probe_network_now']],
    ['without a key stops monitoring', false, ['save_settings', 'stop_network_monitor']],
  ])('a save %s', async (_name, hasApiKey, commands) => {
    const shell = installFakeShell({
      save_settings: () => ({ ...defaultPublicSettings(), hasApiKey }),
      start_network_monitor: () => null,
      stop_network_monitor: () => null,
      probe_network_now: () => ({ status: 'stable', samples: [], stabilityScore: 100, isActive: true }),
    });
    const store = useSettingsStore();
    await store.saveSettings(INPUT);
    expect(shell.invoke.mock.calls.map((call) => call[0])).toEqual(commands);
    expect(useNetworkStore().isActive).toBe(hasApiKey);
    useNetworkStore().stopMonitoring();
  });

  it('a refused save writes the text, passes it on and touches no monitor', async () => {
    const shell = installFakeShell({
      save_settings: () => {
        throw '视频轮询间隔不能小于 2 秒';
      },
    });
    const store = useSettingsStore();
    await expect(store.saveSettings(INPUT)).rejects.toBe('视频轮询间隔不能小于 2 秒');
    expect(store.error).toBe('视频轮询间隔不能小于 2 秒');
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it('an AppError rejection of the connection test reads as its message', async () => {
    installFakeShell({
      test_tavik_connection: () => {
        throw { code: 'invalid_request', message: '参数无效', detail: null };
      },
    });
    const store = useSettingsStore();
    await expect(store.testConnection({ apiBaseUrl: 'x' })).rejects.toBeTruthy();
    expect(store.error).toBe('参数无效');
    expect(store.connectionResult).toBeNull();
  });
});
