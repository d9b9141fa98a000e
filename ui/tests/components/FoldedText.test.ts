import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import FoldedText from '../../src/components/FoldedText.vue';

// The simulated page has no layout: each test says how tall the text's whole
// content is against what its box shows, as the engine would measure them.
let wholeHeight = 0;
const shownHeight = 80;
const ownScrollHeight = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight')!;
const ownClientHeight = Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!;

beforeEach(() => {
  Object.defineProperty(Element.prototype, 'scrollHeight', { configurable: true, get: () => wholeHeight });
  Object.defineProperty(Element.prototype, 'clientHeight', { configurable: true, get: () => shownHeight });
});

afterEach(() => {
  Object.defineProperty(Element.prototype, 'scrollHeight', ownScrollHeight);
  Object.defineProperty(Element.prototype, 'clientHeight', ownClientHeight);
  wholeHeight = 0;
});

describe('FoldedText', () => {
  it.each([
    ['fits its lines', 80, false],
    ['one pixel over (rounding)', 81, false],
    ['cut', 4000, true],
  ])('shows the toggle only when the text is cut: %s', async (_name, whole, toggled) => {
    wholeHeight = whole;
    const wrapper = mount(FoldedText, { props: { text: 'x', name: '错误信息', toggleTestid: 'toggle' } });
    await nextTick();
    expect(wrapper.find('[data-testid="toggle"]').exists()).toBe(toggled);
    wrapper.unmount();
  });

  it('names what it opens, says whether it is open, and binds the text as text', async () => {
    wholeHeight = 4000;
    const markup = '<img src=x onerror="window.__folded=1"><b>配额</b>';
    const wrapper = mount(FoldedText, {
      props: { text: markup, name: 'Prompt', testid: 'body', toggleTestid: 'toggle' },
      attachTo: document.body,
    });
    await nextTick();
    const body = wrapper.get('[data-testid="body"]');
    const toggle = wrapper.get('[data-testid="toggle"]');
    expect(body.text()).toBe(markup);
    expect(body.find('img').exists()).toBe(false);
    expect(body.classes()).toContain('folded');
    expect([toggle.text(), toggle.attributes('aria-expanded'), toggle.attributes('aria-label')]).toEqual([
      '全部',
      'false',
      '显示全部 Prompt',
    ]);
    expect(toggle.attributes('aria-controls')).toBe(body.attributes('id'));

    await toggle.trigger('click');
    expect(body.classes()).not.toContain('folded');
    expect([toggle.text(), toggle.attributes('aria-expanded'), toggle.attributes('aria-label')]).toEqual([
      '收起',
      'true',
      '收起 Prompt',
    ]);
    // Open, the text is whole; a new, short text does not take the toggle away under the user.
    wholeHeight = 80;
    await wrapper.setProps({ text: 'short' });
    await nextTick();
    expect(wrapper.find('[data-testid="toggle"]').exists()).toBe(true);
    // Folded again, it is measured afresh.
    await toggle.trigger('click');
    await nextTick();
    expect(wrapper.find('[data-testid="toggle"]').exists()).toBe(false);
    wrapper.unmount();
  });
});
