import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { errorMessage, invokeCommand } from '../bridge';
import type { AppInfo, PublicSettings, SaveSettingsInput, TestConnectionInput, TestConnectionResult } from '../types';
import { useNetworkStore } from './network';
import { apiKeyStatusLabel as statusLabel, defaultPublicSettings } from './settingsDefaults';

export type { AppInfo } from '../types';

export const useSettingsStore = defineStore('settings', () => {
  const appInfo = ref<AppInfo | null>(null);
  const settings = ref<PublicSettings>(defaultPublicSettings());
  // Until the back end has answered once, `settings` holds only the defaults:
  // "no key saved" there is not yet known to be true.
  const loaded = ref(false);
  let loadUnderWay: Promise<void> | null = null;
  const connectionResult = ref<TestConnectionResult | null>(null);
  const error = ref<string | null>(null);
  // A count, not a flag: a load that ends while a save still runs must not
  // enable the save button again.
  const pending = ref(0);
  const loading = computed(() => pending.value > 0);
  const apiKeyStatusLabel = computed(() => statusLabel(settings.value));

  async function track<T>(work: () => Promise<T>): Promise<T> {
    pending.value += 1;
    try {
      return await work();
    } finally {
      pending.value -= 1;
    }
  }

  /**
   * The failure is passed on and not kept in `error`: that field belongs to
   * the settings themselves, and a missing version only shows a fallback.
   */
  async function loadAppInfo(): Promise<AppInfo> {
    const info = await invokeCommand<AppInfo>('get_app_info');
    appInfo.value = info;
    return info;
  }

  async function loadSettings(): Promise<void> {
    error.value = null;
    const load = track(async () => {
      try {
        settings.value = await invokeCommand<PublicSettings>('get_settings');
        loaded.value = true;
      } catch (failure) {
        error.value = errorMessage(failure);
      }
    });
    loadUnderWay = load;
    try {
      await load;
    } finally {
      if (loadUnderWay === load) loadUnderWay = null;
    }
  }

  /** The stored settings, read once: waits for a load under way, or makes one. */
  function ensureLoaded(): Promise<void> {
    if (loaded.value) return Promise.resolve();
    return loadUnderWay ?? loadSettings();
  }

  async function saveSettings(input: SaveSettingsInput): Promise<PublicSettings> {
    error.value = null;
    return track(async () => {
      try {
        const saved = await invokeCommand<PublicSettings>('save_settings', { input });
        settings.value = saved;
        loaded.value = true;
        const network = useNetworkStore();
        if (saved.hasApiKey) await network.startMonitoring();
        else await network.stopMonitoring();
        return saved;
      } catch (failure) {
        error.value = errorMessage(failure);
        throw failure;
      }
    });
  }

  async function testConnection(input: TestConnectionInput): Promise<TestConnectionResult> {
    error.value = null;
    connectionResult.value = null;
    return track(async () => {
      try {
        const result = await invokeCommand<TestConnectionResult>('test_tavik_connection', { input });
        connectionResult.value = result;
        return result;
      } catch (failure) {
        error.value = errorMessage(failure);
        throw failure;
      }
    });
  }

  return {
    appInfo,
    settings,
    loaded,
    connectionResult,
    loading,
    error,
    apiKeyStatusLabel,
    loadAppInfo,
    loadSettings,
    ensureLoaded,
    saveSettings,
    testConnection,
  };
});
