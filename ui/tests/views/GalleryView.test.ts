import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { createAppRouter } from '../../src/router';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { useGalleryStore } from '../../src/stores/gallery';
import { useGenerationStore } from '../../src/stores/generation';
import type { GalleryItem, GenerationJob, GenerationOutput } from '../../src/types';
import GalleryView from '../../src/views/GalleryView.vue';
import { installFakeShell, makeInput, makeJob } from '../support/fakeShell';
import { routeReached } from '../support/routeReached';

let counter = 0;
function item(overrides: Partial<GalleryItem> = {}): GalleryItem {
  counter += 1;
  return {
    output: {
      id: `out-${counter}`,
      jobId: `job-${counter}`,
      outputType: 'video',
      remoteUrl: 'https://cdn.example.test/v.mp4',
      localPath: '/out/videos/v.mp4',
      thumbnailPath: null,
      metadata: null,
      createdAt: '2026-12-13T10:00:00+00:00',
    },
    mode: 'text-to-video',
    model: 'tavik-video-v2.0',
    input: makeInput({ prompt: 'a fox in snow', width: 1152, height: 768, numFrames: 121, frameRate: 24, seed: null }),
    jobCreatedAt: '2026-12-13T09:59:00+00:00',
    ...overrides,
  };
}

function galleryPage(items: GalleryItem[], total: number) {
  return { items, total, imageCount: 0, videoCount: total };
}

async function mountGallery(path: string, auto: Parameters<typeof installFakeShell>[0] = {}) {
  const shell = installFakeShell(auto);
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  await router.isReady();
  const wrapper = mount(GalleryView, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router, shell };
}

afterEach(() => {
  delete window.__TAVIK_SHELL__;
  document.body.innerHTML = '';
});

describe('gallery view', () => {
  it('a reload the view did not ask for holds no pager button: a press goes ahead of it and its page wins', async () => {
    const offsets: number[] = [];
    let release: () => void = () => {};
    const { wrapper, router } = await mountGallery('/gallery', {
      list_gallery_items_page: async (args) => {
        offsets.push(Number(args.offset));
        // The reload below answers only once the press has been made.
        if (offsets.length === 2) await new Promise<void>((resolve) => (release = resolve));
        return galleryPage(Array.from({ length: 12 }, () => item()), 36);
      },
    });
    const gallery = useGalleryStore();
    void gallery.refresh();
    await flushPromises();
    expect(gallery.loading).toBe(true);
    const next = wrapper.findAll('button').find((button) => button.text() === '下一页');
    expect(next?.attributes('aria-disabled')).toBeUndefined();
    await next?.trigger('click');
    await flushPromises();
    expect(offsets).toEqual([0, 0, 12]);
    expect(router.currentRoute.value.query.page).toBe('2');
    release();
    await flushPromises();
    expect(gallery.currentPage).toBe(2);
  });

  it('a page past the last one shows the last page and corrects the address with a replace', async () => {
    const { wrapper, router, shell } = await mountGallery('/gallery?page=9', {
      list_gallery_items_page: (args) =>
        galleryPage(Array.from({ length: args.offset === 24 ? 6 : 0 }, () => item()), 30),
    });
    await routeReached(router, '/gallery?page=3');
    await flushPromises();
    expect(wrapper.get('[data-testid="gallery-range"]').text()).toBe('显示第 25–30 项， 共 30 项');
    const offsets = shell.invoke.mock.calls.filter(([c]) => c === 'list_gallery_items_page').map(([, a]) => a.offset);
    expect(offsets).toEqual([96, 24, 24]);
  });

  it('a load overtaken by a newer route change corrects nothing', async () => {
    const { router, shell } = await mountGallery('/gallery?page=9');
    await router.push('/gallery?page=2');
    await flushPromises();
    expect(shell.pending('list_gallery_items_page')).toBe(2);
    // The older request (page 9) answers last but beyond the last page.
    shell.take('list_gallery_items_page').resolve(galleryPage([], 30));
    await flushPromises();
    shell.take('list_gallery_items_page').resolve(galleryPage([item()], 30));
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/gallery?page=2');
    expect(shell.pending('list_gallery_items_page')).toBe(0);
  });

  it("the shell's start-up reload never replaces the page the address names", async () => {
    const { wrapper, router, shell } = await mountGallery('/gallery?page=4&type=video');
    // As the shell does once its settings have loaded, while the view's load is still out.
    void useGalleryStore().refresh();
    await flushPromises();
    expect(shell.pending('list_gallery_items_page')).toBe(1);
    shell.take('list_gallery_items_page').resolve(galleryPage([item()], 40));
    await flushPromises();
    shell.take('list_gallery_items_page').resolve(galleryPage([item()], 40));
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe('/gallery?page=4&type=video');
    expect(wrapper.get('[data-testid="gallery-range"]').text()).toBe('显示第 37–40 项， 共 40 项');
  });

  it('a page past the last one is still corrected when a reload follows its load', async () => {
    const { router, shell } = await mountGallery('/gallery?page=9');
    void useGalleryStore().refresh();
    shell.take('list_gallery_items_page').resolve(galleryPage([], 30));
    await flushPromises();
    shell.take('list_gallery_items_page').resolve(galleryPage([item()], 30));
    await routeReached(router, '/gallery?page=3');
  });

  it('a failed load returns the address to the page still shown', async () => {
    let fail = false;
    const { router } = await mountGallery('/gallery', {
      list_gallery_items_page: () => {
        if (fail) throw { code: 'database_error', message: '数据库操作失败: locked', detail: null };
        return galleryPage([item()], 30);
      },
    });
    fail = true;
    await router.push('/gallery?page=2');
    await routeReached(router, '/gallery');
  });

  it('a card opens the detail dialog; its buttons do not', async () => {
    const long = `${'长'.repeat(199)}😀 tail`;
    const work = item({ input: makeInput({ prompt: long, width: 1152, height: 768, numFrames: 121, frameRate: 24, seed: null }) });
    const { wrapper } = await mountGallery('/gallery', {
      list_gallery_items_page: () => galleryPage([work], 1),
    });
    const card = wrapper.get('[data-testid="gallery-card"]');
    await card.findAll('button').find((button) => button.text() === '复制 Prompt')!.trigger('click');
    expect(document.querySelector('[data-testid="gallery-detail"]')).toBeNull();
    await card.trigger('click');
    await flushPromises();
    const dialog = document.querySelector('[data-testid="gallery-detail"]')!;
    expect(dialog).not.toBeNull();
    const text = (id: string) => dialog.querySelector(`[data-testid="${id}"]`)!.textContent!.trim();
    expect(text('detail-prompt')).toBe(`${'长'.repeat(199)}… 全部`);
    expect(text('detail-dimensions')).toBe('1152 × 768');
    expect(text('detail-frames')).toBe('121');
    expect(text('detail-frame-rate')).toBe('24');
    expect(text('detail-seed')).toBe('未记录');
    expect(text('detail-size')).toBe('未记录');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(document.querySelector('[data-testid="gallery-detail"]')).toBeNull();
  });

  it.each([
    [
      '打开所在目录',
      'plugin:opener|reveal_item_in_dir',
      'Command plugin:opener|reveal_item_in_dir not allowed',
      '打开所在目录失败: 当前窗口没有打开文件或网址的权限',
    ],
    [
      '/out/videos/v.mp4',
      'plugin:opener|open_path',
      "Not allowed to open path /out/videos/v.mp4: the file is not in the output folder's images or videos",
      '打开本地文件失败: 只能打开输出目录中的图片和视频文件',
    ],
    [
      'https://cdn.example.test/v.mp4',
      'plugin:opener|open_url',
      'Failed to open https://cdn.example.test/v.mp4: Operation not supported',
      '打开远程地址失败: 系统无法打开: Operation not supported',
    ],
  ])('an opener failure of "%s" shows inside the dialog, in Chinese', async (label, command, refusal, shown) => {
    const { wrapper, shell } = await mountGallery('/gallery', {
      list_gallery_items_page: () => galleryPage([item()], 1),
    });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    await wrapper.get('[data-testid="gallery-card"]').trigger('keydown', { key: 'Enter' });
    await flushPromises();
    const button = [...document.querySelectorAll('[data-testid="gallery-detail"] button')].find(
      (b) => b.textContent!.trim() === label,
    ) as HTMLButtonElement;
    button.click();
    await flushPromises();
    shell.take(command).reject(refusal);
    await flushPromises();
    const dialog = document.querySelector('[data-testid="gallery-detail"]')!;
    expect(dialog.querySelector('[data-testid="detail-open-error"]')?.textContent).toBe(shown);
    expect(dialog.querySelector('[data-testid="detail-open-error"]')?.closest('.folded-text')?.getAttribute('role')).toBe('alert');
    // Not behind the dialog, where nobody looks while it is open.
    expect(wrapper.find('[data-testid="gallery-error"]').exists()).toBe(false);
    expect(consoleError).toHaveBeenCalled();
    consoleError.mockRestore();

    // A later attempt that works clears it.
    button.click();
    await flushPromises();
    shell.take(command).resolve(null);
    await flushPromises();
    expect(dialog.querySelector('[data-testid="detail-open-error"]')).toBeNull();
  });

  it('reuse from a card keeps the draft and opens the creation view', async () => {
    const work = item();
    const { wrapper, router } = await mountGallery('/gallery', {
      list_gallery_items_page: () => galleryPage([work], 1),
    });
    await wrapper
      .get('[data-testid="gallery-card"]')
      .findAll('button')
      .find((button) => button.text() === '使用参数创作')!
      .trigger('click');
    await routeReached(router, '/create?mode=text-to-video');
    expect(useGenerationStore().regenerationDraft).toEqual({ mode: work.mode, model: work.model, input: work.input });
    expect(document.querySelector('[data-testid="gallery-detail"]')).toBeNull();
  });

  it('a remote address that is not http(s) is shown as text, never as a link', async () => {
    const work = item();
    work.output.remoteUrl = 'javascript:alert(1)';
    const { wrapper } = await mountGallery('/gallery', { list_gallery_items_page: () => galleryPage([work], 1) });
    await wrapper.get('[data-testid="gallery-card"]').trigger('keydown', { key: ' ' });
    await flushPromises();
    const dialog = document.querySelector('[data-testid="gallery-detail"]')!;
    expect(dialog.textContent).toContain('javascript:alert(1)');
    const buttons = [...dialog.querySelectorAll('button')].map((b) => b.textContent!.trim());
    expect(buttons).not.toContain('javascript:alert(1)');
    expect(dialog.querySelector('a')).toBeNull();
  });
});

describe('重试下载 of a work whose picture is held inline without a file', () => {
  const HELD: GenerationOutput = {
    id: 'out-held',
    jobId: 'job-held',
    outputType: 'image',
    remoteUrl: null,
    localPath: null,
    thumbnailPath: null,
    metadata: { b64Json: 'iVBORw0KGgo=' },
    createdAt: '2026-12-13T10:00:00+00:00',
  };
  const WRITTEN: GenerationOutput = { ...HELD, localPath: '/out/images/held.png', metadata: { b64Json: null } };

  function heldWork(output: Partial<GenerationOutput> = {}): GalleryItem {
    return item({ output: { ...HELD, ...output }, mode: 'text-to-image', model: 'tavik-image-2.1-flash' });
  }

  // The stored job holds more than the work shows: another output, its own fields.
  function storedJob(): GenerationJob {
    const other: GenerationOutput = { ...HELD, id: 'out-other', localPath: '/out/images/other.png', metadata: null };
    return makeJob({
      id: 'job-held',
      status: 'succeeded',
      outputs: [other, HELD],
      rawResponse: { created: 1 },
      updatedAt: '2026-12-13T10:01:00+00:00',
    });
  }

  async function openHeldDialog(work: GalleryItem, auto: Parameters<typeof installFakeShell>[0] = {}) {
    const pages: GalleryItem[][] = [[work]];
    const mounted = await mountGallery('/gallery', {
      list_gallery_items_page: () => galleryPage(pages[pages.length - 1], 1),
      ...auto,
    });
    await mounted.wrapper.get('[data-testid="gallery-card"]').trigger('keydown', { key: 'Enter' });
    await flushPromises();
    const dialog = document.querySelector<HTMLElement>('[data-testid="gallery-detail"]')!;
    return { ...mounted, pages, dialog };
  }

  it.each<[string, boolean, Partial<GenerationOutput>]>([
    ['its picture held inline without a file', true, {}],
    ['a file written already', false, { localPath: '/out/images/held.png' }],
    ['a remote address beside its data', false, { remoteUrl: 'https://cdn.example.test/a.png' }],
    ['no data left', false, { metadata: { b64Json: null } }],
  ])('a work with %s offers it: %s', async (_, offered, fields) => {
    const { dialog } = await openHeldDialog(heldWork(fields));
    expect(dialog.querySelector('[data-testid="detail-retry-downloads"]') !== null).toBe(offered);
  });

  it('retries the stored job by its id, reloads the page and shows the written file', async () => {
    const { shell, dialog, pages, wrapper } = await openHeldDialog(heldWork());
    const announcer = useAnnouncerStore();
    const loadsBefore = shell.invoke.mock.calls.filter(([command]) => command === 'list_gallery_items_page').length;
    const button = dialog.querySelector<HTMLButtonElement>('[data-testid="detail-retry-downloads"]')!;
    button.focus();
    button.click();
    await flushPromises();
    // Held while it runs: a second press asks nothing more.
    expect(button.getAttribute('aria-disabled')).toBe('true');
    button.click();
    await flushPromises();
    expect(shell.pending('retry_job_downloads')).toBe(1);

    // The back end reads the job itself: no page of the job list is walked to find it.
    const retry = shell.take('retry_job_downloads');
    expect(retry.args).toEqual({ jobId: 'job-held' });
    const job = storedJob();
    pages.push([{ ...heldWork(), output: WRITTEN }]);
    retry.resolve({ ...job, outputs: [job.outputs[0], WRITTEN] });
    await flushPromises();

    expect(shell.invoke.mock.calls.filter(([command]) => command === 'list_jobs_page').length).toBe(0);
    expect(shell.invoke.mock.calls.filter(([command]) => command === 'list_gallery_items_page').length).toBe(loadsBefore + 1);
    expect(wrapper.get('[data-testid="gallery-card"]').attributes('data-output-id')).toBe('out-held');
    expect(useGalleryStore().items[0].output.localPath).toBe('/out/images/held.png');
    expect(dialog.querySelector('[data-testid="detail-retry-downloads"]')).toBeNull();
    const path = [...dialog.querySelectorAll('button')].find((b) => b.textContent!.trim() === '/out/images/held.png');
    expect(path).toBeDefined();
    expect(document.activeElement).toBe(path);
    expect([announcer.polite, announcer.assertive]).toEqual(['本地输出下载已重试。', '']);
    expect(dialog.querySelector('[data-testid="detail-open-error"]')).toBeNull();
  });

  it.each<[string, Record<string, (args: Record<string, unknown>) => unknown>, string]>([
    [
      'a job deleted meanwhile',
      {
        retry_job_downloads: () => {
          throw { code: 'invalid_request', message: '任务不存在', detail: null };
        },
      },
      '重试下载失败：任务不存在',
    ],
    [
      'a refused retry',
      {
        retry_job_downloads: () => {
          throw { code: 'invalid_settings', message: '自动下载已关闭', detail: null };
        },
      },
      '重试下载失败：自动下载已关闭',
    ],
    [
      // The command answers; the job it stored tells that the file is still not written.
      'a retry answered with the picture failed again',
      {
        retry_job_downloads: () => ({
          ...storedJob(),
          error: { code: 'download_failed', message: '本地文件操作失败: Not a directory', detail: null },
        }),
      },
      '重试下载失败：本地文件操作失败: Not a directory',
    ],
  ])('%s is shown in the dialog and said at once', async (_, answers, shown) => {
    const { shell, dialog } = await openHeldDialog(heldWork(), answers);
    const announcer = useAnnouncerStore();
    const button = dialog.querySelector<HTMLButtonElement>('[data-testid="detail-retry-downloads"]')!;
    button.focus();
    button.click();
    await flushPromises();
    expect(shell.invoke.mock.calls.filter(([command]) => command === 'retry_job_downloads').length).toBe(1);
    expect(dialog.querySelector('[data-testid="detail-open-error"]')?.textContent).toBe(shown);
    // Said once, through the announcer; the line itself is no second alert.
    expect(dialog.querySelector('[data-testid="detail-open-error"]')?.closest('.folded-text')?.getAttribute('role')).toBeNull();
    expect([announcer.polite, announcer.assertive]).toEqual(['', shown]);
    expect(button.getAttribute('aria-disabled')).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
