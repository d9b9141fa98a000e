import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { invokeCommand, isDesktopRuntime, listenEvent } from '../bridge';
import { progressPercent as percentOf, readDownloadEvent, updateErrorText } from './updateProgress';

export type UpdateStatus =
  | 'idle'
  | 'checking'
  | 'available'
  | 'up-to-date'
  | 'downloading'
  | 'installing'
  | 'error'
  | 'unsupported';

/** The updater plug-in's description of a newer version; `rid` is the handle its download takes. */
export interface UpdateDescription {
  rid?: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export const BROWSER_UPDATE_UNSUPPORTED = '浏览器预览模式不支持应用更新，请在桌面客户端中检查。';
export const CHECK_TIMEOUT_MS = 10_000;
export const DOWNLOAD_TIMEOUT_MS = 120_000;

const BUSY: readonly UpdateStatus[] = ['checking', 'downloading', 'installing'];

// Every download listens on an event name of its own, so a late event of an
// earlier attempt never moves the counters of the current one.
let downloadCounter = 0;

function isUpdateDescription(value: unknown): value is UpdateDescription {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.version === 'string';
}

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
  const progressPercent = computed(() => percentOf(downloadedBytes.value, totalBytes.value));

  // Whether the user asked for the dialog and has not closed it since. A
  // silent check hides the dialog only when it was not asked for: a click on
  // the version chip while the background check runs keeps its dialog, which
  // then shows that check's answer.
  let dialogAsked = false;

  function showAskedDialog() {
    dialogAsked = true;
    dialogVisible.value = true;
  }

  async function checkForUpdates(options: { showDialog?: boolean; silent?: boolean } = {}): Promise<void> {
    const showDialog = options.showDialog ?? true;
    const silent = options.silent ?? false;
    if (showDialog) showAskedDialog();
    if (BUSY.includes(status.value)) return;
    if (!isDesktopRuntime()) {
      status.value = 'unsupported';
      error.value = BROWSER_UPDATE_UNSUPPORTED;
      return;
    }
    status.value = 'checking';
    error.value = null;
    try {
      const answer = await invokeCommand<unknown>('plugin:updater|check', { timeout: CHECK_TIMEOUT_MS });
      update.value = isUpdateDescription(answer) ? answer : null;
      status.value = update.value ? 'available' : 'up-to-date';
      if (silent && !update.value && !dialogAsked) dialogVisible.value = false;
    } catch (failure) {
      update.value = null;
      status.value = 'error';
      error.value = updateErrorText(failure);
      if (silent && !dialogAsked) dialogVisible.value = false;
    }
  }

  async function downloadAndInstall(): Promise<void> {
    const held = update.value;
    if (!held || status.value !== 'available') return;
    status.value = 'downloading';
    error.value = null;
    downloadedBytes.value = 0;
    totalBytes.value = null;
    downloadCounter += 1;
    const channel = `updater://download/${downloadCounter}`;
    let stopListening: (() => void) | null = null;
    try {
      stopListening = await listenEvent(channel, (payload) => {
        const step = readDownloadEvent(payload);
        if (step.kind === 'started') totalBytes.value = step.totalBytes;
        else if (step.kind === 'progress') downloadedBytes.value += step.chunkLength;
        else status.value = 'installing';
      });
      await invokeCommand('plugin:updater|download_and_install', {
        rid: held.rid,
        onEvent: channel,
        timeout: DOWNLOAD_TIMEOUT_MS,
      });
      status.value = 'installing';
      await invokeCommand('plugin:process|restart');
    } catch (failure) {
      status.value = 'error';
      error.value = updateErrorText(failure);
    } finally {
      stopListening?.();
    }
  }

  async function openDialog(): Promise<void> {
    showAskedDialog();
    if (status.value === 'idle' || status.value === 'error' || status.value === 'unsupported') {
      await checkForUpdates({ showDialog: true });
    }
  }

  function closeDialog() {
    if (status.value === 'downloading' || status.value === 'installing') return;
    dialogAsked = false;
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
    progressPercent,
    checkForUpdates,
    downloadAndInstall,
    openDialog,
    closeDialog,
  };
});
