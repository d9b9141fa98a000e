import { defineStore } from 'pinia';
import { ref } from 'vue';
import { useAnnouncerStore } from './announcer';

export type AlertType = 'warning' | 'error';
export const ALERT_VISIBLE_MS = 5_000;

export const useAlertStore = defineStore('alert', () => {
  const announcer = useAnnouncerStore();
  const visible = ref(false);
  const message = ref('');
  const type = ref<AlertType>('warning');
  const _key = ref(0);
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  // The keyboard focus or the pointer is inside the banner: the user is
  // reading it or about to close it, so it waits.
  let held = false;

  function stopTimer() {
    if (hideTimer !== null) {
      clearTimeout(hideTimer);
      hideTimer = null;
    }
  }

  function armTimer() {
    stopTimer();
    if (!held) hideTimer = setTimeout(hideAlert, ALERT_VISIBLE_MS);
  }

  /**
   * The banner shows the whole text; the shell's live region says its start,
   * as it says every text, so a service's long answer is not read out whole.
   */
  function showAlert(text: string, kind: AlertType = 'warning') {
    // A new banner replaces the one that held the focus or the pointer.
    held = false;
    message.value = text;
    type.value = kind;
    visible.value = true;
    _key.value += 1;
    armTimer();
    announcer.say(text, 'assertive');
  }

  function hideAlert() {
    held = false;
    stopTimer();
    visible.value = false;
    message.value = '';
  }

  /**
   * While held the banner stays; once let go it stays its full five seconds
   * again, so that the user who moved away still has time to read it.
   */
  function holdAlert(hold: boolean) {
    if (hold === held) return;
    held = hold;
    if (held) stopTimer();
    else if (visible.value) armTimer();
  }

  return { visible, message, type, _key, showAlert, hideAlert, holdAlert };
});
