import { defineStore } from 'pinia';
import { ref } from 'vue';

export type AlertType = 'warning' | 'error';
export const ALERT_VISIBLE_MS = 5_000;

export const useAlertStore = defineStore('alert', () => {
  const visible = ref(false);
  const message = ref('');
  const type = ref<AlertType>('warning');
  const _key = ref(0);
  let hideTimer: ReturnType<typeof setTimeout> | null = null;

  function stopTimer() {
    if (hideTimer !== null) {
      clearTimeout(hideTimer);
      hideTimer = null;
    }
  }

  function showAlert(text: string, kind: AlertType = 'warning') {
    stopTimer();
    message.value = text;
    type.value = kind;
    visible.value = true;
    _key.value += 1;
    hideTimer = setTimeout(hideAlert, ALERT_VISIBLE_MS);
  }

  function hideAlert() {
    stopTimer();
    visible.value = false;
    message.value = '';
  }

  return { visible, message, type, _key, showAlert, hideAlert };
});
