import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, ref, type Ref } from 'vue';
import ModalDialog from '../../src/components/ModalDialog.vue';
import LiveRegions from '../../src/components/shell/LiveRegions.vue';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { LAYER_SETTLE_FRAMES, LAYER_SETTLE_MS } from '../../src/stores/liveRegionLayers';

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

/** Until a pair that became the top has been drawn and has waited for the reader. */
async function settleLayers() {
  await flushPromises();
  vi.advanceTimersByTime((LAYER_SETTLE_FRAMES + 2) * 16 + LAYER_SETTLE_MS);
  await flushPromises();
}

const REGIONS = '[role="status"], [role="alert"]';

/** Which layer holds `region`: the dialog's name, or "shell". */
function ownerOf(region: Element): string {
  return region.closest<HTMLElement>('[data-name]')?.dataset.name ?? 'shell';
}

/**
 * Every text that any live region of the document receives, as "owner
 * politeness: text", in order; an emptied region is not a text, and a
 * region that appears holding a text counts as receiving it.
 */
function recordAll() {
  const received: string[] = [];
  const last = new WeakMap<Element, string>();
  const note = () => {
    for (const region of document.querySelectorAll(REGIONS)) {
      const text = region.textContent?.trim() ?? '';
      if (last.get(region) === text) continue;
      last.set(region, text);
      const politeness = region.getAttribute('role') === 'alert' ? 'assertive' : 'polite';
      if (text) received.push(`${ownerOf(region)} ${politeness}: ${text}`);
    }
  };
  new MutationObserver(note).observe(document.body, { childList: true, characterData: true, subtree: true });
  return received;
}

/**
 * The shell's regions and two dialogs, the upper one inside the lower one
 * (as a confirmation over a view's dialog is), each shown while its flag is set.
 */
function mountShell(lowerOpen: Ref<boolean>, upperOpen: Ref<boolean>) {
  const dialog = (name: string, content: () => (ReturnType<typeof h> | null)[]) =>
    h(
      ModalDialog,
      { backdropClass: `${name}-backdrop`, dialogClass: `${name}-dialog`, label: name, 'data-name': name },
      content,
    );
  const Page = defineComponent({
    setup() {
      return () => [
        h('button', { id: 'opener' }, 'open'),
        lowerOpen.value
          ? dialog('lower', () => [h('button', 'a'), upperOpen.value ? dialog('upper', () => [h('button', 'b')]) : null])
          : null,
        h(LiveRegions),
      ];
    },
  });
  return mount(Page, { attachTo: document.body });
}

/** The shell with its dialogs shown as asked, and what is said from then on. */
async function openShell(lower = false, upper = false) {
  const lowerOpen = ref(lower);
  const upperOpen = ref(upper);
  const wrapper = mountShell(lowerOpen, upperOpen);
  await flushPromises();
  return { lowerOpen, upperOpen, wrapper, received: recordAll(), announcer: useAnnouncerStore() };
}

describe('live regions while dialogs are open', () => {
  it.each([
    { open: 'nothing', lower: false, upper: false, heard: 'shell' },
    { open: 'a dialog', lower: true, upper: false, heard: 'lower' },
    { open: 'a dialog over a dialog', lower: true, upper: true, heard: 'upper' },
  ])('with $open open an ending is said once, in the topmost layer', async ({ lower, upper, heard }) => {
    const { wrapper, received, announcer } = await openShell(lower, upper);
    await settleLayers();
    announcer.say('视频已完成');
    announcer.say('默认输出目录必须是绝对路径', 'assertive');
    await flushPromises();
    expect(received).toEqual([`${heard} polite: 视频已完成`, `${heard} assertive: 默认输出目录必须是绝对路径`]);
    // Every pair exists in its layer, so that the engine knows it before it speaks.
    expect(document.querySelectorAll(REGIONS)).toHaveLength(2 * (1 + Number(lower) + Number(lower && upper)));
    wrapper.unmount();
  });

  it('a dialog that opens or closes says nothing again; the next text goes to the new top', async () => {
    const { lowerOpen, upperOpen, wrapper, received, announcer } = await openShell();
    const step = async (change: () => void, text: string) => {
      change();
      await settleLayers();
      announcer.say(text);
      await flushPromises();
    };
    await step(() => {}, '图片已生成');
    await step(() => (lowerOpen.value = true), '视频已完成');
    await step(() => (upperOpen.value = true), '任务已取消');
    await step(() => (upperOpen.value = false), '任务失败');
    await step(() => (lowerOpen.value = false), '图片已生成');
    expect(received).toEqual([
      'shell polite: 图片已生成',
      'lower polite: 视频已完成',
      'upper polite: 任务已取消',
      'lower polite: 任务失败',
      'shell polite: 图片已生成',
    ]);
    wrapper.unmount();
  });

  it.each([
    { moment: 'a dialog opens', lower: false, change: (open: Ref<boolean>) => (open.value = true), heard: 'lower' },
    { moment: 'the last dialog closes', lower: true, change: (open: Ref<boolean>) => (open.value = false), heard: 'shell' },
  ])('a text said in the moment $moment waits until the new top has been drawn, then is said once there', async ({ lower, change, heard }) => {
    const { lowerOpen, wrapper, received, announcer } = await openShell(lower);
    await settleLayers();
    announcer.say('视频已完成');
    change(lowerOpen);
    await flushPromises();
    // The pair that now speaks is in the document, empty, before its text comes.
    expect(received).toEqual([]);
    expect(document.querySelectorAll(REGIONS)).toHaveLength(2 * (1 + Number(lowerOpen.value)));
    vi.advanceTimersByTime(LAYER_SETTLE_MS - 1);
    await flushPromises();
    expect(received).toEqual([]);
    await settleLayers();
    expect(received).toEqual([`${heard} polite: 视频已完成`]);
    wrapper.unmount();
  });

  it('a dialog that closes before its regions speak hands its text to the shell, said once', async () => {
    const { lowerOpen, wrapper, received, announcer } = await openShell();
    await settleLayers();
    announcer.say('视频已完成', 'assertive');
    lowerOpen.value = true;
    await flushPromises();
    lowerOpen.value = false;
    await settleLayers();
    expect(received).toEqual(['shell assertive: 视频已完成']);
    wrapper.unmount();
  });
});
