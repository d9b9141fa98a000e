import { defineStore } from 'pinia';
import { ref } from 'vue';
import { invoke } from '../bridge';

/** The answer of get_app_info. */
export interface AppInfo {
  name: string;
  version: string;
  apiBaseUrl: string;
}

export const useSettingsStore = defineStore('settings', () => {
  const appInfo = ref<AppInfo | null>(null);
  const error = ref<string | null>(null);

  /**
   * The failure is passed on and not kept in `error`: that field belongs to
   * the settings themselves, and a missing version only shows a fallback.
   */
  async function loadAppInfo(): Promise<AppInfo> {
    const info = await invoke<AppInfo>('get_app_info');
    appInfo.value = info;
    return info;
  }

  return { appInfo, error, loadAppInfo };
});
