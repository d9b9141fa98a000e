import { mount, type VueWrapper } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { defineComponent, h, reactive } from 'vue';
import VideoSettingsPanel from '../../src/components/create/VideoSettingsPanel.vue';

interface Values {
  width: number | string;
  height: number | string;
  numFrames: number | string;
  frameRate: number | string;
  seed: number | undefined;
}

/** The panel bound two-way to a form, as the creation view binds it. */
function mountPanel(initial: Partial<Values> = {}) {
  const form = reactive<Values>({ width: 1152, height: 768, numFrames: 121, frameRate: 24, seed: undefined, ...initial });
  const Host = defineComponent(() => () =>
    h(VideoSettingsPanel, {
      width: form.width,
      height: form.height,
      numFrames: form.numFrames,
      frameRate: form.frameRate,
      seed: form.seed,
      'onUpdate:width': (v: number | string) => (form.width = v),
      'onUpdate:height': (v: number | string) => (form.height = v),
      'onUpdate:numFrames': (v: number | string) => (form.numFrames = v),
      'onUpdate:frameRate': (v: number | string) => (form.frameRate = v),
      'onUpdate:seed': (v: number | undefined) => (form.seed = v),
    }),
  );
  return { form, wrapper: mount(Host) };
}

function button(wrapper: VueWrapper, label: string) {
  const found = wrapper.findAll('button').find((b) => b.text() === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

const errors = (wrapper: VueWrapper) => wrapper.findAll('.parameter-errors p').map((p) => p.text());

describe('VideoSettingsPanel', () => {
  it('starts from the view defaults', () => {
    const { wrapper } = mountPanel();
    expect(wrapper.get('.duration-options .active').text()).toBe('约 5 秒');
    expect(wrapper.findAll('.segmented-options')[1].get('.active').text()).toBe('标准 · 24 FPS');
    expect((wrapper.get('select').element as HTMLSelectElement).value).toBe('landscape');
    expect(wrapper.get('[data-testid="video-actual-seconds"]').text()).toBe('5.04 秒');
    expect(errors(wrapper)).toEqual([]);
    expect(wrapper.get('[data-testid="video-summary"]').text()).toBe('预计生成结果约 5.04 秒 · 24 FPS · 121 帧1152 × 768 · 随机 Seed');
  });

  it('18 s at 24 FPS gives 441 frames and the cap message, without the over-limit warning', async () => {
    const { form, wrapper } = mountPanel();
    await button(wrapper, '约 18 秒').trigger('click');
    expect(form.numFrames).toBe(441);
    expect(errors(wrapper)).toEqual(['当前分辨率 1152×768 下视频总帧数最多为 409，请调低视频时长或画面流畅度。']);
    expect(wrapper.find('[data-testid="video-over-limit"]').exists()).toBe(false);
    await button(wrapper, '流畅 · 30 FPS').trigger('click');
    expect(form).toMatchObject({ numFrames: 441, frameRate: 30 });
    expect(wrapper.get('[data-testid="video-over-limit"]').text()).toContain('当前 30 FPS 最长约 14.70 秒，已按 409 帧上限生成。');
    await button(wrapper, '改用 24 FPS').trigger('click');
    expect(form).toMatchObject({ numFrames: 441, frameRate: 24 });
  });

  it('3 s keeps its fixed 24 FPS count across rates, and custom recomputes it', async () => {
    const { form, wrapper } = mountPanel();
    await button(wrapper, '约 3 秒').trigger('click');
    expect(form.numFrames).toBe(81);
    await button(wrapper, '流畅 · 30 FPS').trigger('click');
    expect(form.numFrames).toBe(89);
    await button(wrapper, '标准 · 24 FPS').trigger('click');
    expect(form.numFrames).toBe(81);
    await wrapper.get('.duration-options').findAll('button')[4].trigger('click');
    expect(form.numFrames).toBe(73);
  });

  it('lowers the frames to the cap of a chosen size and keeps the duration choice', async () => {
    const { form, wrapper } = mountPanel({ numFrames: 441 });
    await wrapper.get('select').setValue('square');
    expect(form).toMatchObject({ width: 1024, height: 1024, numFrames: 409 });
    expect(wrapper.get('.duration-options .active').text()).toBe('约 18 秒');
  });

  it('caps the frames by the chosen size, not the size it replaces', async () => {
    const { form, wrapper } = mountPanel({ width: 1920, height: 1080, numFrames: 241 });
    await wrapper.get('select').setValue('landscape');
    expect(form).toMatchObject({ width: 1152, height: 768, numFrames: 241 });
  });

  it.each([
    ['0', 24],
    ['', 24],
    ['75', 60],
    ['29.6', 30],
  ])('a custom frame rate committed as %j becomes %s', async (typed, rate) => {
    const { form, wrapper } = mountPanel();
    await wrapper.findAll('.segmented-options')[1].findAll('button')[2].trigger('click');
    const field = wrapper.get('[data-testid="video-custom-fps"]');
    await field.setValue(typed);
    await field.trigger('change');
    expect(form.frameRate).toBe(rate);
  });

  it.each([
    ['', 121],
    ['0.05', 1],
  ])('a target duration committed as %j gives %s frames', async (typed, frames) => {
    const { form, wrapper } = mountPanel();
    await wrapper.get('.duration-options').findAll('button')[4].trigger('click');
    const field = wrapper.get('[data-testid="video-target-seconds"]');
    await field.setValue(typed);
    await field.trigger('change');
    expect(form.numFrames).toBe(frames);
  });

  it('reports a typed frame count and corrects it with the fix button', async () => {
    const { form, wrapper } = mountPanel();
    const field = wrapper.get('[data-testid="video-num-frames"]');
    await field.setValue('100');
    await field.trigger('change');
    expect(form.numFrames).toBe(100);
    expect(wrapper.get('.duration-options .active').text()).toBe('自定义');
    expect((wrapper.get('[data-testid="video-target-seconds"]').element as HTMLInputElement).value).toBe('4.17');
    expect(errors(wrapper)).toEqual(['总帧数必须满足 8n + 1，例如 81、121、241 或 441。']);
    await wrapper.get('[data-testid="video-fix-frames"]').trigger('click');
    expect(form.numFrames).toBe(97);
    expect((wrapper.get('[data-testid="video-target-seconds"]').element as HTMLInputElement).value).toBe('4.04');

    await field.setValue('');
    expect(errors(wrapper)).toEqual(['总帧数必须是 1-441 之间的整数。']);
    await wrapper.get('[data-testid="video-fix-frames"]').trigger('click');
    expect(form.numFrames).toBe(121);
  });

  it('allows 441 frames for a custom size with a short side, and 169 for full HD', async () => {
    const { form, wrapper } = mountPanel({ width: 640, height: 1280, numFrames: 441 });
    expect((wrapper.get('select').element as HTMLSelectElement).value).toBe('custom');
    expect(errors(wrapper)).toEqual([]);
    await wrapper.get('[data-testid="video-width"]').setValue('1920');
    await wrapper.get('[data-testid="video-height"]').setValue('1080');
    expect(form).toMatchObject({ width: 1920, height: 1080 });
    expect(wrapper.get('[data-testid="video-num-frames"]').attributes('max')).toBe('169');
    await wrapper.get('[data-testid="video-width"]').setValue('63');
    expect(errors(wrapper)).toEqual(['视频宽高必须是大于或等于 64 的整数。']);
  });

  it('sets and clears the seed', async () => {
    const { form, wrapper } = mountPanel();
    await wrapper.get('[data-testid="video-seed"]').setValue('42');
    expect(form.seed).toBe(42);
    expect(wrapper.get('[data-testid="video-summary"]').text()).toContain('Seed 42');
    await wrapper.get('[data-testid="video-seed"]').setValue('');
    expect(form.seed).toBeUndefined();
    expect(wrapper.get('[data-testid="video-summary"]').text()).toContain('随机 Seed');
  });
});
