import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, ref } from 'vue';
import ModalDialog from '../../src/components/ModalDialog.vue';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  document.body.innerHTML = '';
});

/**
 * A page with an opener button and a dialog holding the given controls. The
 * dialog closes on its `close` event, as every dialog of the interface does.
 */
function mountPage(
  options: { controls?: () => ReturnType<typeof h>[]; closeOnBackdrop?: boolean; initialFocus?: string } = {},
) {
  const open = ref(false);
  const closes = ref(0);
  const controls =
    options.controls ??
    (() => [
      h('button', { id: 'first' }, 'first'),
      h('input', { id: 'middle' }),
      h('button', { id: 'last' }, 'last'),
    ]);
  const Page = defineComponent({
    setup() {
      return () => [
        h('button', { id: 'opener', onClick: () => (open.value = true) }, 'open'),
        h('button', { id: 'behind' }, 'behind'),
        open.value
          ? h(
              ModalDialog,
              {
                backdropClass: 'test-backdrop',
                dialogClass: 'test-dialog',
                label: 'test',
                closeOnBackdrop: options.closeOnBackdrop ?? false,
                initialFocus: options.initialFocus,
                onClose: () => {
                  closes.value += 1;
                  open.value = false;
                },
              },
              () => controls(),
            )
          : null,
      ];
    },
  });
  const wrapper = mount(Page, { attachTo: document.body });
  return { wrapper, open, closes };
}

function byId(id: string): HTMLElement {
  const element = document.getElementById(id);
  if (!element) throw new Error(`no element #${id}`);
  return element;
}

async function openFromOpener() {
  byId('opener').focus();
  byId('opener').click();
  await flushPromises();
  await nextTick();
}

/**
 * Presses Tab (or Shift+Tab) on the focused element; resolves with whether the
 * frame took the key over. `key` is what the engine names the key.
 */
function pressTab(shift = false, key = 'Tab'): boolean {
  const event = new KeyboardEvent('keydown', { key, code: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

function pressEscape() {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
}

const dialogBox = () => document.querySelector('.test-dialog') as HTMLElement;

describe('ModalDialog', () => {
  it('is a named modal dialog over a backdrop, and takes the focus when it opens', async () => {
    const { wrapper } = mountPage();
    await openFromOpener();
    const box = dialogBox();
    expect(box.getAttribute('role')).toBe('dialog');
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(box.getAttribute('aria-label')).toBe('test');
    expect(box.parentElement?.classList.contains('test-backdrop')).toBe(true);
    expect(document.activeElement).toBe(box);
    wrapper.unmount();
  });

  it('focuses the element the dialog names on open', async () => {
    const { wrapper } = mountPage({ initialFocus: '#last' });
    await openFromOpener();
    expect(document.activeElement).toBe(byId('last'));
    wrapper.unmount();
  });

  it('Tab and Shift+Tab go round inside the dialog and never reach the page', async () => {
    const { wrapper } = mountPage();
    await openFromOpener();
    // From the box itself: Tab enters at the start, Shift+Tab at the end.
    expect(pressTab()).toBe(true);
    expect(document.activeElement).toBe(byId('first'));
    dialogBox().focus();
    expect(pressTab(true)).toBe(true);
    expect(document.activeElement).toBe(byId('last'));
    // At the end Tab goes round to the start, at the start Shift+Tab to the end.
    expect(pressTab()).toBe(true);
    expect(document.activeElement).toBe(byId('first'));
    expect(pressTab(true)).toBe(true);
    expect(document.activeElement).toBe(byId('last'));
    // In between the browser moves the focus itself.
    byId('middle').focus();
    expect(pressTab()).toBe(false);
    expect(pressTab(true)).toBe(false);
    wrapper.unmount();
  });

  it('goes round as well when the engine names Shift+Tab "Unidentified", as the desktop window does', async () => {
    const { wrapper } = mountPage();
    await openFromOpener();
    byId('first').focus();
    expect(pressTab(true, 'Unidentified')).toBe(true);
    expect(document.activeElement).toBe(byId('last'));
    dialogBox().focus();
    expect(pressTab(true, 'Unidentified')).toBe(true);
    expect(document.activeElement).toBe(byId('last'));
    wrapper.unmount();
  });

  it('leaves out disabled and hidden controls when it goes round', async () => {
    const { wrapper } = mountPage({
      controls: () => [
        h('button', { id: 'first' }, 'first'),
        h('button', { id: 'last' }, 'last'),
        h('button', { id: 'disabled', disabled: true }, 'disabled'),
        h('div', { style: 'display: none' }, [h('button', { id: 'hidden' }, 'hidden')]),
        h('a', { id: 'removed', href: '#', tabindex: '-1' }, 'removed'),
      ],
    });
    await openFromOpener();
    byId('last').focus();
    expect(pressTab()).toBe(true);
    expect(document.activeElement).toBe(byId('first'));
    expect(pressTab(true)).toBe(true);
    expect(document.activeElement).toBe(byId('last'));
    wrapper.unmount();
  });

  it('brings back focus that was lost to the page or moved behind the dialog', async () => {
    const { wrapper } = mountPage();
    await openFromOpener();
    // A focused control that goes away leaves the focus on the page's body.
    (document.activeElement as HTMLElement).blur();
    expect(pressTab()).toBe(true);
    expect(document.activeElement).toBe(byId('first'));
    (document.activeElement as HTMLElement).blur();
    expect(pressTab(true)).toBe(true);
    expect(document.activeElement).toBe(byId('last'));
    byId('behind').focus();
    expect(dialogBox().contains(document.activeElement)).toBe(true);
    wrapper.unmount();
  });

  it.each<[string, string, { locked?: string[]; removed?: string[] }, string]>([
    ['disabled under the focus', 'middle', { locked: ['middle'] }, 'last'],
    ['removed under the focus', 'last', { removed: ['last'] }, 'middle'],
    ['disabled with every other control', 'first', { locked: ['first', 'middle', 'last'] }, 'the dialog'],
  ])('a control %s hands the focus to the nearest that remains, else to the dialog', async (_, focused, change, expected) => {
    const locked = ref<string[]>([]);
    const removed = ref<string[]>([]);
    const { wrapper } = mountPage({
      controls: () =>
        ['first', 'middle', 'last']
          .filter((id) => !removed.value.includes(id))
          .map((id) => h('button', { id, disabled: locked.value.includes(id) }, id)),
    });
    await openFromOpener();
    byId(focused).focus();
    locked.value = change.locked ?? [];
    removed.value = change.removed ?? [];
    await nextTick();
    // The frame looks in the task after the change: this one comes after it.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement).toBe(expected === 'the dialog' ? dialogBox() : byId(expected));
    wrapper.unmount();
  });

  it('focus taken outside the dialog (the alert banner) comes back to the control that held it', async () => {
    const { wrapper } = mountPage();
    await openFromOpener();
    const banner = document.createElement('button');
    document.body.append(banner);
    byId('middle').focus();
    banner.focus();
    expect(document.activeElement).toBe(byId('middle'));
    // From the dialog itself, back to the dialog itself.
    dialogBox().focus();
    banner.focus();
    expect(document.activeElement).toBe(dialogBox());
    wrapper.unmount();
  });

  it('a dialog without controls keeps the focus on itself', async () => {
    const { wrapper } = mountPage({ controls: () => [h('p', 'nothing to press')] });
    await openFromOpener();
    expect(pressTab()).toBe(true);
    expect(document.activeElement).toBe(dialogBox());
    wrapper.unmount();
  });

  it('Escape asks to close, and the focus goes back to the opener', async () => {
    const { wrapper, closes } = mountPage();
    await openFromOpener();
    byId('middle').focus();
    pressEscape();
    await flushPromises();
    expect(closes.value).toBe(1);
    expect(dialogBox()).toBeNull();
    expect(document.activeElement).toBe(byId('opener'));
    wrapper.unmount();
  });

  it('Escape on the page behind, with the focus lost to the body, closes it too', async () => {
    const { wrapper, closes } = mountPage();
    await openFromOpener();
    (document.activeElement as HTMLElement).blur();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(closes.value).toBe(1);
    wrapper.unmount();
  });

  it('hands the focus to the nearest control that remains when its opener is gone, and to none when nothing remains', async () => {
    const { wrapper, open } = mountPage();
    await openFromOpener();
    byId('opener').remove();
    open.value = false;
    await flushPromises();
    expect(dialogBox()).toBeNull();
    expect(document.activeElement).toBe(byId('behind'));
    wrapper.unmount();

    const again = mountPage();
    await openFromOpener();
    byId('opener').remove();
    byId('behind').remove();
    again.open.value = false;
    await flushPromises();
    expect(document.activeElement).toBe(document.body);
    again.wrapper.unmount();
  });

  it('a click on the backdrop itself closes only where the dialog allows it', async () => {
    for (const closeOnBackdrop of [false, true]) {
      const { wrapper, closes } = mountPage({ closeOnBackdrop });
      await openFromOpener();
      byId('first').click();
      dialogBox().click();
      expect(closes.value).toBe(0);
      (document.querySelector('.test-backdrop') as HTMLElement).click();
      await flushPromises();
      expect(closes.value).toBe(closeOnBackdrop ? 1 : 0);
      wrapper.unmount();
      document.body.innerHTML = '';
    }
  });

  it('with two dialogs open only the upper one answers Escape and Tab', async () => {
    const lowerOpen = ref(true);
    const upperOpen = ref(false);
    const closed: string[] = [];
    const Page = defineComponent({
      setup() {
        const dialog = (name: string, shown: typeof lowerOpen) =>
          shown.value
            ? h(
                ModalDialog,
                {
                  backdropClass: `${name}-backdrop`,
                  dialogClass: `${name}-dialog`,
                  label: name,
                  onClose: () => {
                    closed.push(name);
                    shown.value = false;
                  },
                },
                () => [h('button', { id: `${name}-a` }, 'a'), h('button', { id: `${name}-b` }, 'b')],
              )
            : null;
        return () => [dialog('lower', lowerOpen), dialog('upper', upperOpen)];
      },
    });
    const wrapper = mount(Page, { attachTo: document.body });
    await flushPromises();
    byId('lower-b').focus();
    upperOpen.value = true;
    await flushPromises();
    await nextTick();
    byId('upper-b').focus();
    expect(pressTab()).toBe(true);
    expect(document.activeElement).toBe(byId('upper-a'));
    pressEscape();
    await flushPromises();
    expect(closed).toEqual(['upper']);
    expect(document.activeElement).toBe(byId('lower-b'));
    pressEscape();
    await flushPromises();
    expect(closed).toEqual(['upper', 'lower']);
    wrapper.unmount();
  });
});
