import { defineStore } from 'pinia';
import { nextTick, ref } from 'vue';
import { spokenText } from '../spokenText';

/** "polite" waits for what is being read; "assertive" (a refusal, a failure) interrupts it. */
export type Politeness = 'polite' | 'assertive';

/**
 * The shell's two live regions, which say what the user would otherwise
 * only see: how a job ended, wherever the user is, and the outcome of a
 * press whose focus stays on the pressed button. Views call `say`; the
 * shell draws the regions, which always exist, so assistive technology
 * hears every text put in them.
 */
export const useAnnouncerStore = defineStore('announcer', () => {
  const polite = ref('');
  const assertive = ref('');
  // Grow with every text said, so that each one is a new element of its
  // region: a screen reader hears a text again although it equals the last.
  const politeSerial = ref(0);
  const assertiveSerial = ref(0);
  const waiting: Record<Politeness, string[]> = { polite: [], assertive: [] };

  /**
   * Says `text` (its start, as one sentence). The region is emptied first
   * and given the text on the next tick, so the same text twice is heard
   * twice; texts said within one tick are said together, and together they
   * are held to the length of one text.
   */
  function say(text: string, politeness: Politeness = 'polite') {
    const spoken = spokenText(text);
    if (!spoken) return;
    const queue = waiting[politeness];
    queue.push(spoken);
    if (queue.length > 1) return;
    const [region, serial] = politeness === 'polite' ? [polite, politeSerial] : [assertive, assertiveSerial];
    region.value = '';
    void nextTick(() => {
      serial.value += 1;
      region.value = spokenText(queue.join(' '));
      queue.length = 0;
    });
  }

  return { polite, assertive, politeSerial, assertiveSerial, say };
});
