import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue';

/**
 * Whether a box of bounded height holds more than it shows, so that its text
 * scrolls. A box that scrolls and holds nothing focusable must itself take the
 * keyboard focus, or its end cannot be reached without a pointer; one that
 * does not scroll should not be a stop of its own.
 *
 * The answer follows the box the ref holds (a host may put a new one in its
 * place) and the window's size, which bounds the box, through the box's own
 * resizes. A text that changes inside a box already at its bound leaves its
 * size as it is: `watched` names such a text, and a change of it measures again.
 */
export function useScrollOverflow(box: Ref<HTMLElement | null>, watched?: () => unknown) {
  const overflows = ref(false);
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure());

  function measure() {
    const element = box.value;
    overflows.value = element !== null && element.scrollHeight > element.clientHeight + 1;
  }

  watch(
    box,
    (element, before) => {
      if (before) observer?.unobserve(before);
      if (element) observer?.observe(element);
      measure();
    },
    { flush: 'post', immediate: true },
  );
  if (watched) watch(watched, measure, { flush: 'post' });

  onBeforeUnmount(() => observer?.disconnect());

  return overflows;
}

/**
 * The text box of a dialog or banner whose message may be long: while it
 * scrolls it is a named region that the keyboard reaches ("提示全文"), else
 * plain text that is no stop of its own. Bound with v-bind on the box.
 */
export function useScrollingTextBox(box: Ref<HTMLElement | null>, watched?: () => unknown) {
  const scrolls = useScrollOverflow(box, watched);
  return computed(() =>
    scrolls.value ? { tabindex: 0, role: 'region', 'aria-label': '提示全文' } : ({} as Record<string, never>),
  );
}
