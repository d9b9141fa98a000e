import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { buildReferencePreview, PREVIEW_UNAVAILABLE_MESSAGE } from '../../src/create/referencePreview';
import CreateView from '../../src/views/CreateView.vue';
import { useGenerationStore } from '../../src/stores/generation';
import { useNetworkStore } from '../../src/stores/network';
import { defaultPublicSettings } from '../../src/stores/settingsDefaults';
import type { InputAsset } from '../../src/types';
import { installFakeShell, makeInput, makeJob } from '../support/fakeShell';

// jsdom decodes no images: the preview builder (tested on its own) gives an
// object URL of the bytes it was handed.
vi.mock('../../src/create/referencePreview', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../src/create/referencePreview')>()),
  buildReferencePreview: vi.fn(async (bytes: ArrayBuffer, mimeType: string) =>
    URL.createObjectURL(new Blob([bytes], { type: mimeType })),
  ),
}));

const SETTINGS = { ...defaultPublicSettings(), hasApiKey: true, defaultImageModel: 'img-m', defaultVideoModel: 'vid-m' };

let created: string[];
let revoked: string[];

function asset(n: number): InputAsset {
  return {
    id: `asset-${n}`,
    originalName: `p${n}.png`,
    localPath: `/data/input/images/${n}.png`,
    mimeType: 'image/png',
    sizeBytes: 1536,
    createdAt: '2026-12-13T10:00:00+00:00',
  };
}

type Answer = (args: Record<string, unknown>) => unknown;

/** Mounts the view; a command given as undefined stays pending until the test answers it. */
async function mountView(mode = 'text-to-image', auto: Record<string, Answer | undefined> = {}) {
  const defaults: Record<string, Answer | undefined> = { get_settings: () => SETTINGS };
  const answers = Object.entries({ ...defaults, ...auto }).filter(
    (entry): entry is [string, Answer] => entry[1] !== undefined,
  );
  const shell = installFakeShell(Object.fromEntries(answers));
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/create', name: 'create', component: CreateView },
      { path: '/jobs', name: 'jobs', component: { template: '<div />' } },
      { path: '/gallery', name: 'gallery', component: { template: '<div />' } },
    ],
  });
  await router.push({ path: '/create', query: { mode } });
  await router.isReady();
  const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return { shell, router, wrapper };
}

function byTestId(wrapper: VueWrapper, id: string) {
  return wrapper.get(`[data-testid="${id}"]`);
}

beforeEach(() => {
  localStorage.clear();
  created = [];
  revoked = [];
  let n = 0;
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:test/${++n}`;
    created.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => {
    revoked.push(url);
  });
});

afterEach(() => {
  delete window.__TAVIK_SHELL__;
  document.body.innerHTML = '';
});

describe('CreateView', () => {
  it('takes the stored default models and sends the text-to-image request keys', async () => {
    const { shell, wrapper } = await mountView('text-to-image', { generate_image: () => makeJob() });
    expect((byTestId(wrapper, 'image-model-input').element as HTMLInputElement).value).toBe('img-m');
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    const call = shell.invoke.mock.calls.find(([command]) => command === 'generate_image');
    expect(call?.[1]).toEqual({
      input: {
        model: 'img-m',
        prompt: 'A cinematic wide shot of a quiet futuristic city at sunrise, soft light, highly detailed',
        size: '1024x1024',
        n: 1,
      },
    });
  });

  it('imports at most four images, shows the message, and revokes a removed card', async () => {
    let n = 0;
    const { shell, wrapper } = await mountView('image-to-image', {
      'plugin:dialog|open': () => ['/a.png', '/b.png', '/c.png', '/d.png', '/e.png', '/f.png'],
      import_input_image: () => asset(++n),
      load_input_asset: () => new ArrayBuffer(3),
    });
    await byTestId(wrapper, 'pick-images').trigger('click');
    await flushPromises();
    expect(wrapper.findAll('[data-testid="reference-card"]')).toHaveLength(4);
    expect(byTestId(wrapper, 'image-import-message').text()).toBe('最多支持 4 张输入图片，已导入前 4 张。');
    expect(shell.invoke.mock.calls.filter(([command]) => command === 'import_input_image')).toHaveLength(4);
    expect(wrapper.get('[data-testid="reference-card"]').text()).toContain('image/png · 1.5 KB');

    await byTestId(wrapper, 'pick-images').trigger('click');
    await flushPromises();
    expect(byTestId(wrapper, 'image-import-message').text()).toBe('最多支持 4 张输入图片。');

    await wrapper.findAll('[data-testid="reference-card"]')[1].get('button').trigger('click');
    expect(revoked).toEqual(['blob:test/2']);
    expect(byTestId(wrapper, 'submit-summary').text()).toContain('3 张参考图');

    wrapper.unmount();
    expect([...revoked].sort()).toEqual(['blob:test/1', 'blob:test/2', 'blob:test/3', 'blob:test/4']);
  });

  it('shows an import refusal and keeps the images imported before it', async () => {
    let n = 0;
    const { wrapper } = await mountView('image-to-video', {
      'plugin:dialog|open': () => ['/a.png', '/not-an-image.png'],
      import_input_image: (args) => {
        if (args.sourcePath === '/not-an-image.png') {
          throw { code: 'invalid_request', message: '文件内容与图片格式不匹配', detail: null };
        }
        return asset(++n);
      },
      load_input_asset: () => new ArrayBuffer(3),
    });
    await byTestId(wrapper, 'pick-images').trigger('click');
    await flushPromises();
    expect(wrapper.findAll('[data-testid="reference-card"]')).toHaveLength(1);
    expect(byTestId(wrapper, 'image-import-message').text()).toBe('文件内容与图片格式不匹配');
  });

  it('stops an import that is still running when the view goes, making no preview', async () => {
    const { shell, wrapper } = await mountView('image-to-image', {
      'plugin:dialog|open': () => ['/a.png', '/b.png'],
      import_input_image: () => asset(1),
    });
    await byTestId(wrapper, 'pick-images').trigger('click');
    await flushPromises();
    wrapper.unmount();
    shell.take('load_input_asset').resolve(new ArrayBuffer(3));
    await flushPromises();
    expect(created).toEqual([]);
    expect(shell.invoke.mock.calls.filter(([command]) => command === 'import_input_image')).toHaveLength(1);
  });

  it('builds each preview from the loaded bytes at the pixel ratio of the screen, and keeps a picture without a preview attached', async () => {
    let n = 0;
    const loaded = [new ArrayBuffer(5), new ArrayBuffer(7), new ArrayBuffer(9)];
    vi.mocked(buildReferencePreview)
      .mockImplementationOnce(async () => URL.createObjectURL(new Blob(['small'])))
      .mockImplementationOnce(async () => {
        throw new Error(PREVIEW_UNAVAILABLE_MESSAGE);
      });
    const { wrapper } = await mountView('image-to-image', {
      'plugin:dialog|open': () => ['/a.png', '/broken.png', '/c.png'],
      import_input_image: () => asset(++n),
      load_input_asset: () => loaded.shift(),
    });
    await byTestId(wrapper, 'pick-images').trigger('click');
    await flushPromises();
    expect(vi.mocked(buildReferencePreview).mock.calls.map(([bytes, type, ratio]) => [bytes.byteLength, type, ratio])).toEqual([
      [5, 'image/png', window.devicePixelRatio],
      [7, 'image/png', window.devicePixelRatio],
      [9, 'image/png', window.devicePixelRatio],
    ]);
    // The picture without a preview is listed with a placeholder, and the import goes on after it.
    const cards = wrapper.findAll('[data-testid="reference-card"]');
    expect(cards).toHaveLength(3);
    expect(cards.map((card) => card.find('img').exists())).toEqual([true, false, true]);
    expect(cards[1].get('[data-testid="reference-placeholder"]').text()).toBe(PREVIEW_UNAVAILABLE_MESSAGE);
    expect(wrapper.find('[data-testid="image-import-message"]').exists()).toBe(false);
    expect(byTestId(wrapper, 'submit-summary').text()).toContain('3 张参考图');
  });

  it('frees a preview that was still being made when the view went', async () => {
    let finish: (url: string) => void = () => {};
    vi.mocked(buildReferencePreview).mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          finish = resolve;
        }),
    );
    const { wrapper } = await mountView('image-to-image', {
      'plugin:dialog|open': () => ['/a.png'],
      import_input_image: () => asset(1),
      load_input_asset: () => new ArrayBuffer(3),
    });
    await byTestId(wrapper, 'pick-images').trigger('click');
    await flushPromises();
    wrapper.unmount();
    finish(URL.createObjectURL(new Blob(['small'])));
    await flushPromises();
    expect(created).toEqual(['blob:test/1']);
    expect(revoked).toEqual(['blob:test/1']);
  });

  it.each([
    ['image-to-image', 'generate_image', { image: 'https://x.test/r.png', localImagePaths: [] }],
    ['image-to-video', 'create_video_task', { image: 'https://x.test/r.png', localImagePaths: [] }],
  ])('%s with only a URL sends it and an empty path list', async (mode, command, keys) => {
    const { shell, wrapper } = await mountView(mode, { [command]: () => makeJob({ mode: mode as never }) });
    await byTestId(wrapper, 'prompt-input').setValue('keep the layout');
    await byTestId(wrapper, 'image-url-input').setValue('https://x.test/r.png');
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    const input = shell.invoke.mock.calls.find(([name]) => name === command)?.[1]?.input as Record<string, unknown>;
    expect(input).toMatchObject(keys);
    expect(input).not.toHaveProperty('localImagePath');
  });

  it.each([
    ['image-to-image', SETTINGS, '图生模式需要选择本地图片或输入图片 URL。'],
    ['text-to-image', { ...SETTINGS, hasApiKey: false }, '请先在设置中保存 Tavik API Key。'],
  ])('refuses %s under its condition and sends nothing', async (mode, settings, message) => {
    const { shell, wrapper } = await mountView(mode, { get_settings: () => settings });
    useNetworkStore().status = 'stable';
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    expect(byTestId(wrapper, 'form-message').text()).toBe(message);
    expect(shell.invoke.mock.calls.some(([name]) => name === 'generate_image')).toBe(false);
  });

  it('a press before the stored settings are read waits for them instead of claiming that no key is saved', async () => {
    const { shell, wrapper } = await mountView('text-to-image', { get_settings: undefined, generate_image: () => makeJob() });
    useNetworkStore().status = 'stable';
    expect(wrapper.find('[data-testid="health-warning"]').exists()).toBe(false);
    const send = byTestId(wrapper, 'submit-button');
    await send.trigger('click');
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    expect([send.text(), send.attributes('aria-disabled')]).toEqual(['正在提交...', 'true']);
    expect(wrapper.find('[data-testid="form-message"]').exists()).toBe(false);

    shell.take('get_settings').resolve(SETTINGS);
    await flushPromises();
    expect(wrapper.find('[data-testid="form-message"]').exists()).toBe(false);
    // One press, one request, although the form was submitted again while it waited.
    expect(shell.invoke.mock.calls.filter(([name]) => name === 'generate_image')).toHaveLength(1);
  });

  it('a press before the stored settings are read refuses once they show that no key is saved', async () => {
    const { shell, wrapper } = await mountView('text-to-image', { get_settings: undefined, generate_image: () => makeJob() });
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    shell.take('get_settings').resolve({ ...SETTINGS, hasApiKey: false });
    await flushPromises();
    expect(byTestId(wrapper, 'form-message').text()).toBe('请先在设置中保存 Tavik API Key。');
    expect(shell.invoke.mock.calls.some(([name]) => name === 'generate_image')).toBe(false);
  });

  it('asks before submitting while the service is unreachable and sends nothing on decline', async () => {
    const { shell, wrapper } = await mountView('text-to-image', { generate_image: () => makeJob() });
    useNetworkStore().status = 'disconnected';
    await flushPromises();
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    const dialog = document.querySelector('[data-testid="confirm-dialog"]');
    expect(dialog?.textContent).toContain('当前无法连接 Tavik API，提交任务可能立即失败。');
    (document.querySelector('[data-testid="confirm-decline"]') as HTMLButtonElement).click();
    await flushPromises();
    expect(shell.invoke.mock.calls.some(([name]) => name === 'generate_image')).toBe(false);
  });

  it('refuses video parameters with the alert banner and sends nothing', async () => {
    const { shell, wrapper } = await mountView('text-to-video');
    await byTestId(wrapper, 'video-num-frames').setValue('100');
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    const { useAlertStore } = await import('../../src/stores/alert');
    expect(useAlertStore().message).toBe('总帧数必须满足 8n + 1，例如 81、121、241 或 441。');
    expect(shell.invoke.mock.calls.some(([name]) => name === 'create_video_task')).toBe(false);
  });

  it('corrects a frame count above the size cap with the fix button', async () => {
    const { wrapper } = await mountView('text-to-video');
    await wrapper.findAll('.duration-options button')[3].trigger('click');
    expect(byTestId(wrapper, 'video-parameter-errors').text()).toContain('下视频总帧数最多为 409');
    await byTestId(wrapper, 'video-fix-frames').trigger('click');
    expect((byTestId(wrapper, 'video-num-frames').element as HTMLInputElement).value).toBe('409');
    expect(wrapper.find('[data-testid="video-parameter-errors"]').exists()).toBe(false);
  });

  it('shows the restored video settings of a regeneration draft and rates from its frame count', async () => {
    installFakeShell({ get_settings: () => SETTINGS });
    const pinia = createPinia();
    setActivePinia(pinia);
    useGenerationStore().prepareRegeneration({
      mode: 'text-to-video',
      model: 'old-video',
      input: makeInput({ prompt: 'restored', width: 768, height: 1152, numFrames: 81, frameRate: 24, localImagePaths: [] }),
    });
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/create', name: 'create', component: CreateView }],
    });
    await router.push({ path: '/create', query: { mode: 'text-to-image' } });
    await router.isReady();
    const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [pinia, router] }, attachTo: document.body });
    await flushPromises();
    expect(router.currentRoute.value.query.mode).toBe('text-to-video');
    expect((byTestId(wrapper, 'video-size').element as HTMLSelectElement).value).toBe('portrait');
    expect(wrapper.get('.duration-options .active').text()).toBe('约 3 秒');
    await wrapper.findAll('.segmented-options')[1].findAll('button')[1].trigger('click');
    expect((byTestId(wrapper, 'video-num-frames').element as HTMLInputElement).value).toBe('89');
    expect((byTestId(wrapper, 'video-model-input').element as HTMLInputElement).value).toBe('old-video');
  });

  it('keeps a late answer in the mode that asked', async () => {
    const { shell, router, wrapper } = await mountView('text-to-image');
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    await router.push({ path: '/create', query: { mode: 'text-to-video' } });
    await flushPromises();
    shell.take('generate_image').resolve(makeJob({ id: 'late', status: 'succeeded' }));
    await flushPromises();
    const store = useGenerationStore();
    expect(store.jobsByMode['text-to-image']?.id).toBe('late');
    expect(store.currentJob).toBeNull();
    expect(wrapper.find('[data-testid="result-empty"]').exists()).toBe(true);
  });

  it('offers pause for a job the back end synchronises on its own', async () => {
    const syncing = makeJob({ id: 'bg', mode: 'text-to-video', status: 'running', syncStatus: 'auto-syncing', tavikTaskId: 't-1' });
    const { shell, wrapper } = await mountView('text-to-video', {
      create_video_task: () => syncing,
      pause_video_task_sync: () => ({ ...syncing, syncStatus: 'paused', updatedAt: '2026-12-13T10:00:01+00:00' }),
    });
    await byTestId(wrapper, 'generation-form').trigger('submit');
    await flushPromises();
    // A second synchronisation of it would only be refused by the back end.
    expect(shell.pending('poll_video_task')).toBe(0);
    expect(byTestId(wrapper, 'result-sync-line').text()).toBe('正在自动同步视频任务...');
    await byTestId(wrapper, 'result-pause-sync').trigger('click');
    await flushPromises();
    expect(shell.invoke.mock.calls.some(([name]) => name === 'pause_video_task_sync')).toBe(true);
    expect(useGenerationStore().currentJob?.syncStatus).toBe('paused');
    expect(wrapper.find('[data-testid="result-start-sync"]').exists()).toBe(true);
  });
});

describe('CreateView leaving', () => {
  it('does not change the active mode when the user leaves for another view', async () => {
    const { router } = await mountView('text-to-video');
    const store = useGenerationStore();
    expect(store.activeMode).toBe('text-to-video');
    await router.push('/jobs');
    await flushPromises();
    expect(store.activeMode).toBe('text-to-video');
  });
});

describe('CreateView result panel folding', () => {
  it.each([
    ['true', true],
    ['TRUE', false],
    ['1', false],
  ])('opens folded for a stored %j: %s, and writes every change back', async (stored, folded) => {
    localStorage.setItem('create-result-panel-collapsed', stored);
    const { wrapper } = await mountView('text-to-image');
    expect(wrapper.get('[data-testid="result-panel"]').classes('collapsed')).toBe(folded);
    await byTestId(wrapper, 'result-panel-toggle').trigger('click');
    expect(localStorage.getItem('create-result-panel-collapsed')).toBe(folded ? 'false' : 'true');
  });
});

describe('CreateView keyboard', () => {
  it('holds the send button while a request runs, and keeps the focus on it through a retry', async () => {
    const { shell, wrapper } = await mountView('text-to-image');
    const send = byTestId(wrapper, 'submit-button');
    (send.element as HTMLButtonElement).focus();
    await send.trigger('click');
    await flushPromises();
    expect(shell.pending('generate_image')).toBe(1);
    // Held, not disabled: it keeps the focus, and a press meanwhile sends nothing.
    expect([send.text(), send.attributes('aria-disabled'), send.attributes('disabled')]).toEqual(['正在提交...', 'true', undefined]);
    expect(document.activeElement).toBe(send.element);
    await send.trigger('click');
    await flushPromises();
    expect(shell.pending('generate_image')).toBe(1);

    shell.take('generate_image').reject('服务暂时不可用');
    await flushPromises();
    expect(send.attributes('aria-disabled')).toBeUndefined();
    // "重试上一次请求" goes away with the error it answers: the focus moves to the send button.
    const retry = byTestId(wrapper, 'retry-last');
    (retry.element as HTMLButtonElement).focus();
    await retry.trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-testid="retry-last"]').exists()).toBe(false);
    expect(shell.pending('generate_image')).toBe(1);
    expect(document.activeElement).toBe(send.element);
  });

  it('commits a field on Enter without sending the request', async () => {
    const { shell, wrapper } = await mountView('text-to-video', { create_video_task: () => makeJob() });
    const field = byTestId(wrapper, 'video-num-frames');
    (field.element as HTMLInputElement).focus();
    const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    field.element.dispatchEvent(event);
    await flushPromises();
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).not.toBe(field.element);
    expect(shell.invoke.mock.calls.some(([name]) => name === 'create_video_task')).toBe(false);
  });
});
