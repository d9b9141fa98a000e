import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { isDesktopRuntime } from '../bridge';

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'available'
  | 'up-to-date'
  | 'downloading'
  | 'installing'
  | 'error'
  | 'unsupported';

export interface UpdateDescription {
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export const BROWSER_UPDATE_UNSUPPORTED = '浏览器预览模式不支持应用更新，请在桌面客户端中检查。';

/**
 * The update state the shell shows in its version chip. The check itself and
 * the download come with the update dialog; until then a check inside the
 * desktop client leaves the state as it is.
 */
export const useUpdaterStore = defineStore('updater', () => {
  const status = ref<UpdateStatus>('idle');
  const dialogVisible = ref(false);
  const update = ref<UpdateDescription | null>(null);
  const error = ref<string | null>(null);
  const downloadedBytes = ref(0);
  const totalBytes = ref<number | null>(null);

  const currentVersion = computed(() => update.value?.currentVersion ?? '');
  const availableVersion = computed(() => update.value?.version ?? '');
  const releaseDate = computed(() => update.value?.date ?? '');
  const releaseNotes = computed(() => (update.value?.body ?? '').trim());
  const hasUpdate = computed(() => ['available', 'downloading', 'installing'].includes(status.value));

  async function checkForUpdates(options: { showDialog?: boolean; silent?: boolean } = {}): Promise<void> {
    if (options.showDialog ?? true) dialogVisible.value = true;
    if (['checking', 'downloading', 'installing'].includes(status.value)) return;
    if (!isDesktopRuntime()) {
      status.value = 'unsupported';
      error.value = BROWSER_UPDATE_UNSUPPORTED;
    }
  }

  async function openDialog(): Promise<void> {
    dialogVisible.value = true;
  }

  function closeDialog() {
    if (status.value === 'downloading' || status.value === 'installing') return;
    dialogVisible.value = false;
  }

  return {
    status,
    dialogVisible,
    update,
    error,
    downloadedBytes,
    totalBytes,
    currentVersion,
    availableVersion,
    releaseDate,
    releaseNotes,
    hasUpdate,
    checkForUpdates,
    openDialog,
    closeDialog,
  };
});
