import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { hasReferenceImages, NO_RUNNING_POLL_MESSAGE, useGenerationStore } from '../../src/stores/generation';
import { installFakeShell, makeInput, makeJob } from '../support/fakeShell';

const EVENT = 'generation://job-updated';

beforeEach(() => {
  setActivePinia(createPinia());
});

afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

describe('hasReferenceImages', () => {
  it.each([
    [{}, false],
    [{ image: '  ' }, false],
    [{ images: [] }, false],
    [{ localImagePath: '' }, false],
    [{ image: 'https://x/a.png' }, true],
    [{ images: [''] }, true],
    [{ localImagePath: '/in/a.png' }, true],
    [{ localImagePaths: ['/in/a.png'] }, true],
  ])('%j -> %s', (input, expected) => {
    expect(hasReferenceImages(input)).toBe(expected);
  });
});

describe('job updates', () => {
  it.each([
    ['fills an empty slot of its mode', null, 'job-new', 'job-new'],
    ['is ignored while the slot shows another job', 'other', 'job-new', 'other'],
  ])('an update of a job no mode shows %s', async (_name, shown, incoming, expected) => {
    const shell = installFakeShell({ generate_image: () => makeJob({ id: 'other', status: 'succeeded' }) });
    const store = useGenerationStore();
    if (shown) await store.generateImage({ model: 'm', prompt: 'p' });
    else await store.initializeJobEvents();
    shell.emit(EVENT, makeJob({ id: incoming, mode: 'text-to-image' }));
    expect(store.jobsByMode['text-to-image']?.id).toBe(expected);
  });

  it('an update goes to the slot that shows the job, whatever its mode says', async () => {
    const shell = installFakeShell({ generate_image: () => makeJob({ id: 'j1', mode: 'text-to-image' }) });
    const store = useGenerationStore();
    await store.generateImage({ model: 'm', prompt: 'p' });
    shell.emit(EVENT, makeJob({ id: 'j1', mode: 'image-to-image', status: 'succeeded', updatedAt: '2026-12-13T10:00:01+00:00' }));
    expect(store.jobsByMode['text-to-image']?.status).toBe('succeeded');
    expect(store.jobsByMode['image-to-image']).toBeNull();
  });

  it.each([
    ['an older copy is ignored', '2026-12-13T10:00:00.5+00:00', 'succeeded'],
    ['a newer copy replaces it', '2026-12-13T10:00:01.000001+00:00', 'failed'],
  ])('%s', async (_name, updatedAt, expected) => {
    const shell = installFakeShell();
    const store = useGenerationStore();
    await store.initializeJobEvents();
    shell.emit(EVENT, makeJob({ id: 'j', status: 'succeeded', updatedAt: '2026-12-13T10:00:01+00:00' }));
    shell.emit(EVENT, makeJob({ id: 'j', status: 'failed', updatedAt }));
    expect(store.currentJob?.status).toBe(expected);
  });

  it('subscribes once even when several actions start together', async () => {
    const shell = installFakeShell();
    const store = useGenerationStore();
    void store.generateImage({ model: 'm', prompt: 'a' });
    void store.generateImage({ model: 'm', prompt: 'b', image: 'https://x/a.png' });
    void store.startVideoPolling(makeJob({ tavikTaskId: 't', mode: 'text-to-video', status: 'queued' }));
    await flushPromises();
    expect(shell.listen).toHaveBeenCalledTimes(1);
  });

  it('createVideoTask does not subscribe', async () => {
    const shell = installFakeShell({ create_video_task: () => makeJob({ mode: 'text-to-video', status: 'queued' }) });
    await useGenerationStore().createVideoTask({ model: 'v', prompt: 'p' });
    expect(shell.listen).not.toHaveBeenCalled();
  });
});

describe('submissions', () => {
  it('one reference image makes image-to-image active, whatever the entry holds', async () => {
    installFakeShell({ generate_image: () => makeJob({ mode: 'image-to-image' }) });
    const store = useGenerationStore();
    await store.generateImage({ model: 'm', prompt: 'p', images: ['not even a url'] });
    expect(store.activeMode).toBe('image-to-image');
    expect(store.lastSubmission).toEqual({ kind: 'image', input: { model: 'm', prompt: 'p', images: ['not even a url'] } });
  });

  it('an answer lands in the mode that asked even when the user switched modes meanwhile', async () => {
    const shell = installFakeShell();
    const store = useGenerationStore();
    const pending = store.generateImage({ model: 'm', prompt: 'p' });
    store.setActiveMode('text-to-video');
    await flushPromises();
    shell.take('generate_image').resolve(makeJob({ id: 'img' }));
    await pending;
    expect(store.jobsByMode['text-to-image']?.id).toBe('img');
    expect(store.jobsByMode['text-to-video']).toBeNull();
  });

  it('the answer to an older request of a mode lands nowhere once a newer one was made', async () => {
    const shell = installFakeShell();
    const store = useGenerationStore();
    const first = store.generateImage({ model: 'm', prompt: 'first' });
    const second = store.generateImage({ model: 'm', prompt: 'second' });
    await flushPromises();
    const firstCall = shell.take('generate_image');
    const secondCall = shell.take('generate_image');
    secondCall.resolve(makeJob({ id: 'second' }));
    await second;
    firstCall.resolve(makeJob({ id: 'first', updatedAt: '2026-12-13T10:00:09+00:00' }));
    await first;
    expect(store.jobsByMode['text-to-image']?.id).toBe('second');
    // In order, the older answer does not show either while the newer one is pending.
    const third = store.createVideoTask({ model: 'v', prompt: 'third' });
    const fourth = store.createVideoTask({ model: 'v', prompt: 'fourth' });
    await flushPromises();
    shell.take('create_video_task').resolve(makeJob({ id: 'third', mode: 'text-to-video' }));
    await third;
    expect(store.jobsByMode['text-to-video']).toBeNull();
    shell.take('create_video_task').resolve(makeJob({ id: 'fourth', mode: 'text-to-video' }));
    await fourth;
    expect(store.jobsByMode['text-to-video']?.id).toBe('fourth');
  });

  it('an answer older than the event that already arrived does not replace it', async () => {
    const shell = installFakeShell();
    const store = useGenerationStore();
    const pending = store.generateImage({ model: 'm', prompt: 'p' });
    await flushPromises();
    shell.emit(EVENT, makeJob({ id: 'g', status: 'succeeded', updatedAt: '2026-12-13T10:00:05+00:00' }));
    shell.take('generate_image').resolve(makeJob({ id: 'g', status: 'running' }));
    await pending;
    expect(store.currentJob?.status).toBe('succeeded');
  });

  it('loading counts pending requests and a failure is written and passed on', async () => {
    const shell = installFakeShell();
    const store = useGenerationStore();
    const first = store.generateImage({ model: 'm', prompt: 'a' });
    const second = store.createVideoTask({ model: 'v', prompt: 'b' });
    await flushPromises();
    shell.take('generate_image').resolve(makeJob());
    await first;
    expect(store.loading).toBe(true);
    shell.take('create_video_task').reject({ code: 'database_error', message: '数据库操作失败: full', detail: null });
    await expect(second).rejects.toMatchObject({ code: 'database_error' });
    expect(store.loading).toBe(false);
    expect(store.error).toBe('数据库操作失败: full');
  });

  it('outside the desktop client the failure text lands in error', async () => {
    const store = useGenerationStore();
    await expect(store.generateImage({ model: 'm', prompt: 'p' })).rejects.toThrow();
    expect(store.error).toContain('桌面客户端');
  });
});

describe('video polling', () => {
  it.each([
    ['no task id', makeJob({ mode: 'text-to-video', status: 'queued', tavikTaskId: null })],
    ['a terminal status', makeJob({ mode: 'text-to-video', status: 'cancelled', tavikTaskId: 't' })],
  ])('invokes nothing for a job with %s', async (_name, job) => {
    const shell = installFakeShell();
    await useGenerationStore().startVideoPolling(job);
    expect(shell.invoke).not.toHaveBeenCalled();
  });

  it('polls a job once at a time and replaces the slot that still shows it', async () => {
    const job = makeJob({ id: 'v', mode: 'text-to-video', status: 'queued', tavikTaskId: 't' });
    const shell = installFakeShell({ create_video_task: () => job });
    const store = useGenerationStore();
    await store.createVideoTask({ model: 'v', prompt: 'p' });
    const first = store.startVideoPolling();
    void store.startVideoPolling();
    await flushPromises();
    expect(shell.pending('poll_video_task')).toBe(1);
    expect(store.currentJobPolling).toBe(true);
    shell.take('poll_video_task').resolve({ ...job, status: 'succeeded', updatedAt: '2026-12-13T10:01:00+00:00' });
    await first;
    expect(store.currentJob?.status).toBe('succeeded');
    expect(store.polling).toBe(false);
  });

  it('a stop answered with stopped false shows its text and allows another stop', async () => {
    const job = makeJob({ id: 'v', mode: 'text-to-video', status: 'running', tavikTaskId: 't' });
    const shell = installFakeShell({ create_video_task: () => job });
    const store = useGenerationStore();
    await store.createVideoTask({ model: 'v', prompt: 'p' });
    void store.startVideoPolling();
    await flushPromises();
    const stop = store.stopVideoPolling();
    expect(store.stoppingPolling).toBe(true);
    shell.take('stop_video_task_polling').resolve({ stopped: false });
    await stop;
    expect(store.error).toBe(NO_RUNNING_POLL_MESSAGE);
    expect(store.stoppingPolling).toBe(false);
    void store.stopVideoPolling();
    expect(shell.pending('stop_video_task_polling')).toBe(1);
  });

  it('a stop answered with stopped true stays stopping until the poll ends', async () => {
    const job = makeJob({ id: 'v', mode: 'text-to-video', status: 'running', tavikTaskId: 't' });
    const shell = installFakeShell({ create_video_task: () => job });
    const store = useGenerationStore();
    await store.createVideoTask({ model: 'v', prompt: 'p' });
    const poll = store.startVideoPolling();
    await flushPromises();
    const stop = store.stopVideoPolling();
    shell.take('stop_video_task_polling').resolve({ stopped: true });
    await stop;
    expect(store.stoppingPolling).toBe(true);
    shell.take('poll_video_task').resolve({ ...job, syncStatus: 'paused', updatedAt: '2026-12-13T10:02:00+00:00' });
    await poll;
    expect(store.stoppingPolling).toBe(false);
    expect(store.currentJob?.syncStatus).toBe('paused');
  });
});

describe('retryLastOperation', () => {
  it('with a download failure but no remote output submits the last submission again', async () => {
    const failed = makeJob({
      id: 'f',
      status: 'succeeded',
      error: { code: 'download_failed', message: '下载失败', detail: null },
      outputs: [],
    });
    const shell = installFakeShell({ generate_image: () => failed });
    const store = useGenerationStore();
    await store.generateImage({ model: 'm', prompt: 'p' });
    await store.retryLastOperation();
    expect(shell.invoke.mock.calls.map((call) => call[0])).toEqual(['generate_image', 'generate_image']);
  });

  const output = {
    id: 'o',
    jobId: 'f',
    outputType: 'image' as const,
    remoteUrl: null as string | null,
    localPath: null as string | null,
    thumbnailPath: null,
    metadata: null as unknown,
    createdAt: '2026-12-13T10:00:00+00:00',
  };
  it.each([
    ['a remote output', { remoteUrl: 'https://cdn.example/o.png' }, 'retry_job_downloads'],
    ['an inline picture not yet written', { metadata: { b64Json: 'iVBORw0KGgo=', mimeType: 'image/png' } }, 'retry_job_downloads'],
    [
      'an inline picture already written',
      { localPath: '/out/images/a.png', metadata: { b64Json: null, mimeType: 'image/png' } },
      'generate_image',
    ],
    ['inline data that is no text', { metadata: { b64Json: null, mimeType: 'image/png' } }, 'generate_image'],
  ])('with a download failure and %s asks %s', async (_name, fields, command) => {
    const failed = makeJob({
      id: 'f',
      status: 'succeeded',
      error: { code: 'download_failed', message: '下载失败', detail: null },
      outputs: [{ ...output, ...fields }],
    });
    const shell = installFakeShell({
      generate_image: () => failed,
      retry_job_downloads: () => ({ ...failed, error: null, updatedAt: '2026-12-13T10:03:00+00:00' }),
    });
    const store = useGenerationStore();
    await store.generateImage({ model: 'm', prompt: 'p' });
    await store.retryLastOperation();
    expect(shell.invoke.mock.calls.at(-1)?.[0]).toBe(command);
    if (command === 'retry_job_downloads') {
      expect(shell.invoke).toHaveBeenLastCalledWith('retry_job_downloads', { job: failed });
      expect(store.currentJob?.error).toBeNull();
    }
  });

  it('with no last submission does nothing', async () => {
    const shell = installFakeShell();
    await useGenerationStore().retryLastOperation();
    expect(shell.invoke).not.toHaveBeenCalled();
  });
});

describe('regeneration', () => {
  it('rebuilds an image request from a stored job', async () => {
    const shell = installFakeShell({ generate_image: () => makeJob() });
    const job = makeJob({
      mode: 'image-to-image',
      model: 'tavik-image-2.1-flash',
      input: makeInput({ prompt: 'p', size: '1024x1024', imageUrls: ['https://x/a.png'], localImagePaths: [], seed: 7, negativePrompt: null }),
    });
    await useGenerationStore().regenerateJob(job);
    expect(shell.invoke).toHaveBeenCalledWith('generate_image', {
      input: { model: 'tavik-image-2.1-flash', prompt: 'p', size: '1024x1024', images: ['https://x/a.png'], localImagePaths: [], seed: 7, n: 1 },
    });
  });

  it('the draft is taken once', () => {
    const store = useGenerationStore();
    store.prepareRegeneration({ mode: 'text-to-video', model: 'v', input: makeInput({ prompt: 'p' }) });
    expect(store.consumeRegenerationDraft()).toEqual({ mode: 'text-to-video', model: 'v', input: makeInput({ prompt: 'p' }) });
    expect(store.consumeRegenerationDraft()).toBeNull();
  });
});
