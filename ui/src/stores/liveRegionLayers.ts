import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';

/**
 * How long a pair of regions that has just become the one that speaks waits
 * before it says anything: this many frames drawn with it, then this many
 * milliseconds, the time a screen reader may take to read a dialog that has
 * just appeared on a busy machine. A text said in that moment (a job's
 * ending, itself gathered for a second) comes that much later; a dialog is
 * rarely answered sooner.
 */
export const LAYER_SETTLE_FRAMES = 12;
export const LAYER_SETTLE_MS = 1_000;

/** An open modal dialog, as a place where live regions can be. */
export interface ModalLayer {
  readonly id: number;
}

/**
 * Which pair of live regions speaks. A browser engine that honours
 * `aria-modal` takes everything outside the topmost dialog out of what
 * assistive technology reads, so the shell's regions go silent while a
 * dialog is open: every modal dialog carries a pair of its own, and only the
 * pair of the topmost layer (the shell's when none is open) is given texts.
 *
 * Layers are stacked in the order the dialogs are created: a dialog made
 * while another is open (also one inside the other) lies over it, as the
 * document places it.
 */
export const useLiveRegionLayersStore = defineStore('liveRegionLayers', () => {
  const layers = shallowRef<readonly ModalLayer[]>([]);
  const top = computed<ModalLayer | null>(() => layers.value[layers.value.length - 1] ?? null);
  // The announcer's count of the last text each kind of region has put
  // before the user. A pair that becomes the top shows only what came after:
  // it neither repeats a text said in the layer below nor drops one said in
  // the very moment the dialog opened.
  const politeShown = ref(0);
  const assertiveShown = ref(0);
  let opened = 0;

  function openLayer(): ModalLayer {
    opened += 1;
    const layer: ModalLayer = { id: opened };
    layers.value = [...layers.value, layer];
    return layer;
  }

  function closeLayer(layer: ModalLayer) {
    layers.value = layers.value.filter((entry) => entry !== layer);
  }

  return { top, politeShown, assertiveShown, openLayer, closeLayer };
});
