import { mount, type VueWrapper } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { defineComponent, h, reactive } from 'vue';
import ImagePromptAssistant from '../../src/components/create/ImagePromptAssistant.vue';
import VideoPromptAssistant from '../../src/components/create/VideoPromptAssistant.vue';
import type { GenerationMode } from '../../src/types';

function mountImage(state: { mode: GenerationMode; count: number; prompt: string; negative: string }) {
  const form = reactive(state);
  const Host = defineComponent(() => () =>
    h(ImagePromptAssistant, {
      mode: form.mode,
      referenceImageCount: form.count,
      modelValue: form.prompt,
      negativePrompt: form.negative,
      'onUpdate:modelValue': (v: string) => (form.prompt = v),
      'onUpdate:negativePrompt': (v: string) => (form.negative = v),
    }),
  );
  return { form, wrapper: mount(Host) };
}

function mountVideo(state: { mode: GenerationMode; count: number; prompt: string }) {
  const form = reactive(state);
  const Host = defineComponent(() => () =>
    h(VideoPromptAssistant, {
      mode: form.mode,
      referenceImageCount: form.count,
      modelValue: form.prompt,
      'onUpdate:modelValue': (v: string) => (form.prompt = v),
    }),
  );
  return { form, wrapper: mount(Host) };
}

function button(wrapper: VueWrapper, label: string) {
  const found = wrapper.findAll('button').find((b) => b.text() === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

describe('ImagePromptAssistant', () => {
  it('asks before an example replaces a written prompt', async () => {
    const { form, wrapper } = mountImage({ mode: 'text-to-image', count: 0, prompt: 'my own words', negative: '' });
    await button(wrapper, '使用示例').trigger('click');
    await wrapper.findAll('.prompt-example')[0].get('button').trigger('click');
    expect(wrapper.get('[data-testid="prompt-replace-confirmation"]').text()).toContain('使用“人物肖像”将替换当前 Prompt。');
    expect(form.prompt).toBe('my own words');
    await button(wrapper, '确认替换').trigger('click');
    expect(form.prompt).toMatch(/^A confident young architect/);
    expect(wrapper.find('[data-testid="prompt-replace-confirmation"]').exists()).toBe(false);
  });

  it('applies a composition at once over a blank prompt', async () => {
    const { form, wrapper } = mountImage({ mode: 'text-to-image', count: 0, prompt: '  ', negative: '' });
    await button(wrapper, '帮我组织 Prompt').trigger('click');
    expect(button(wrapper, '应用到 Prompt').attributes('disabled')).toBeDefined();
    await wrapper.get('.guided-prompt-editor input').setValue('一款琥珀色香水瓶');
    await button(wrapper, '应用到 Prompt').trigger('click');
    expect(form.prompt).toBe('一款琥珀色香水瓶.');
  });

  it('warns about a missing preservation in image-to-image and adds negative chips once', async () => {
    const { form, wrapper } = mountImage({ mode: 'image-to-image', count: 1, prompt: 'make it night', negative: 'blurry' });
    expect(wrapper.find('.prompt-inline-warning').exists()).toBe(true);
    form.prompt = 'make it night, KEEP the layout';
    await wrapper.vm.$nextTick();
    expect(wrapper.find('.prompt-inline-warning').exists()).toBe(false);
    await button(wrapper, '文字 / 水印').trigger('click');
    await button(wrapper, '文字 / 水印').trigger('click');
    expect(form.negative).toBe('blurry, text, watermark');
    expect(wrapper.get('[data-testid="prompt-coverage"]').text()).toContain('结构覆盖 2/4（仅表示内容维度，不代表生成质量）');
  });

  it('hides the examples and drops a pending prompt when the kind changes', async () => {
    const { form, wrapper } = mountImage({ mode: 'text-to-image', count: 0, prompt: 'mine', negative: '' });
    await button(wrapper, '使用示例').trigger('click');
    await wrapper.findAll('.prompt-example')[1].get('button').trigger('click');
    expect(wrapper.find('[data-testid="prompt-replace-confirmation"]').exists()).toBe(true);
    form.mode = 'image-to-image';
    await wrapper.vm.$nextTick();
    expect(wrapper.find('.prompt-example-grid').exists()).toBe(false);
    expect(wrapper.find('[data-testid="prompt-replace-confirmation"]').exists()).toBe(false);
  });
});

describe('VideoPromptAssistant', () => {
  it('turns multi-image with two images and back, keeping the first role', async () => {
    const { form, wrapper } = mountVideo({ mode: 'image-to-video', count: 3, prompt: '' });
    expect(wrapper.get('.prompt-assistant-heading h3').text()).toBe('多图参考 Prompt');
    await button(wrapper, '帮我组织 Prompt').trigger('click');
    const selects = wrapper.findAll('.reference-role-grid select');
    expect(selects).toHaveLength(3);
    await selects[0].setValue('composition');
    await selects[2].setValue('product details');
    expect(wrapper.get('.guided-prompt-preview p').text()).toBe(
      'Use reference image 1 for composition, reference image 3 for product details.',
    );
    form.count = 1;
    await wrapper.vm.$nextTick();
    expect(wrapper.get('.prompt-assistant-heading h3').text()).toBe('图生视频 Prompt');
    form.count = 2;
    await wrapper.vm.$nextTick();
    const again = wrapper.findAll('.reference-role-grid select');
    expect((again[0].element as HTMLSelectElement).value).toBe('composition');
    expect((again[1].element as HTMLSelectElement).value).toBe('');
    expect(wrapper.text()).toContain('多图仅用于综合视觉参考。当前客户端不会把图片解释为起始帧和结束帧。');
  });

  it('composes a lone full stop from punctuation and appends stability chips respecting case', async () => {
    const { form, wrapper } = mountVideo({ mode: 'image-to-video', count: 1, prompt: '' });
    await button(wrapper, '帮我组织 Prompt').trigger('click');
    const inputs = wrapper.findAll('.guided-prompt-editor input');
    await inputs[0].setValue('。');
    expect(wrapper.get('.guided-prompt-preview p').text()).toBe('.');
    await inputs[4].setValue('Keep the face stable');
    await button(wrapper, '保持面部稳定').trigger('click');
    expect((inputs[4].element as HTMLInputElement).value).toBe('Keep the face stable, keep the face stable');
    await button(wrapper, '应用到 Prompt').trigger('click');
    expect(form.prompt).toBe('Keep the face stable, keep the face stable.');
    expect(wrapper.get('[data-testid="prompt-coverage"]').text()).toMatch(/^结构覆盖 2\/5/);
  });
});

describe('the editor tabs', () => {
  it('follow the tabs pattern: one tab in the tab order, arrows, Home and End select and focus', async () => {
    const { wrapper } = mountVideo({ mode: 'text-to-video', count: 0, prompt: 'a fox' });
    document.body.append(wrapper.element.parentElement ?? wrapper.element);
    const tabs = () => wrapper.findAll('[role="tab"]');
    const state = () => tabs().map((tab) => `${tab.text()}:${tab.attributes('aria-selected')}:${tab.attributes('tabindex')}`);
    const panel = wrapper.get('[role="tabpanel"]');
    expect(state()).toEqual(['自由输入:true:0', '引导创作:false:-1']);
    expect(tabs().every((tab) => tab.attributes('aria-controls') === panel.attributes('id'))).toBe(true);
    expect(panel.attributes('aria-labelledby')).toBe(tabs()[0].attributes('id'));

    const table: [string, string[], string][] = [
      ['ArrowRight', ['自由输入:false:-1', '引导创作:true:0'], '引导创作'],
      ['ArrowRight', ['自由输入:true:0', '引导创作:false:-1'], '自由输入'],
      ['ArrowLeft', ['自由输入:false:-1', '引导创作:true:0'], '引导创作'],
      ['Home', ['自由输入:true:0', '引导创作:false:-1'], '自由输入'],
      ['End', ['自由输入:false:-1', '引导创作:true:0'], '引导创作'],
    ];
    for (const [key, expected, focused] of table) {
      const selected = tabs().find((tab) => tab.attributes('aria-selected') === 'true')!;
      await selected.trigger('keydown', { key });
      expect(state(), key).toEqual(expected);
      expect((document.activeElement as HTMLElement).textContent?.trim(), key).toBe(focused);
      expect(wrapper.get('[role="tabpanel"]').attributes('aria-labelledby')).toBe(
        tabs().find((tab) => tab.text() === focused)!.attributes('id'),
      );
    }
    // The guided editor is what the selected tab shows; other keys are left alone.
    expect(wrapper.find('.guided-prompt-editor').exists()).toBe(true);
    await tabs()[1].trigger('keydown', { key: 'a' });
    expect(state()).toEqual(['自由输入:false:-1', '引导创作:true:0']);
    wrapper.unmount();
  });
});
