import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import LiveRegions from '../../src/components/shell/LiveRegions.vue';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { settle } from '../support/gatheredSpeech';

beforeEach(() => setActivePinia(createPinia()));

/** Every text each region receives, an emptied region included, in order. */
function recordRegions(root: Element) {
  const received: string[] = [];
  for (const region of root.querySelectorAll('[role]')) {
    const politeness = region.getAttribute('role') === 'alert' ? 'assertive' : 'polite';
    new MutationObserver(() => received.push(`${politeness}: ${region.textContent}`)).observe(region, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  }
  return received;
}

describe('the shell\'s live regions', () => {
  it('the same text twice is heard twice, as a new element each time', async () => {
    const wrapper = mount(LiveRegions, { attachTo: document.body });
    const received = recordRegions(document.body);
    const announcer = useAnnouncerStore();
    announcer.say('设置已保存。');
    await settle();
    const first = wrapper.find('[data-testid="live-status"] p').element;
    announcer.say('设置已保存。');
    await settle();
    expect(wrapper.find('[data-testid="live-status"] p').element).not.toBe(first);
    expect(received).toEqual(['polite: 设置已保存。', 'polite: ', 'polite: 设置已保存。']);
    wrapper.unmount();
  });

  it('a refusal goes to the assertive region and leaves the polite one alone', async () => {
    const wrapper = mount(LiveRegions, { attachTo: document.body });
    const announcer = useAnnouncerStore();
    announcer.say('视频已完成');
    await settle();
    const received = recordRegions(document.body);
    announcer.say('默认输出目录必须是绝对路径', 'assertive');
    await settle();
    expect(received).toEqual(['assertive: 默认输出目录必须是绝对路径']);
    expect(wrapper.find('[data-testid="live-status"]').text()).toBe('视频已完成');
    expect(wrapper.find('[data-testid="live-alert"]').attributes('role')).toBe('alert');
    expect(wrapper.find('[data-testid="live-status"]').attributes('role')).toBe('status');
    wrapper.unmount();
  });

  it('texts said within one tick are said together, none lost', async () => {
    mount(LiveRegions, { attachTo: document.body });
    const received = recordRegions(document.body);
    const announcer = useAnnouncerStore();
    announcer.say('视频已完成');
    announcer.say('图片已生成');
    await settle();
    expect(received.filter((text) => text !== 'polite: ')).toEqual(['polite: 视频已完成 图片已生成']);
  });

  it('texts said within one tick are held together to the length of one', async () => {
    const wrapper = mount(LiveRegions, { attachTo: document.body });
    const announcer = useAnnouncerStore();
    for (const id of ['甲', '乙', '丙', '丁']) announcer.say(`任务失败：${id}${'配额已用尽，'.repeat(15)}`);
    await settle();
    const said = wrapper.find('[data-testid="live-status"]').text();
    expect(said.startsWith('任务失败：甲配额已用尽')).toBe(true);
    expect([...said].length).toBe(120);
    wrapper.unmount();
  });

  it('a long text is said by its start, as text', async () => {
    const wrapper = mount(LiveRegions, { attachTo: document.body });
    const announcer = useAnnouncerStore();
    announcer.say(`<b id="bold">任务失败</b>：${'配额'.repeat(10_000)}`, 'assertive');
    await settle();
    const said = wrapper.find('[data-testid="live-alert"]').text();
    expect(said.startsWith('<b id="bold">任务失败</b>：配额')).toBe(true);
    expect(said.endsWith('…')).toBe(true);
    expect([...said].length).toBe(120);
    expect(document.getElementById('bold')).toBeNull();
    wrapper.unmount();
  });
});
