import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invokeJobCommand } from '../src/bridge';
import { galleryPageShape, generationJobShape, jobsPageShape } from '../src/recordShapes';
import { useGalleryStore } from '../src/stores/gallery';
import { useJobsStore } from '../src/stores/jobs';
import type { GenerationOutput } from '../src/types';
import { installFakeShell, makeInput, makeJob } from './support/fakeShell';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

const OUTPUT: GenerationOutput = {
  id: 'out-1',
  jobId: 'job-a',
  outputType: 'video',
  remoteUrl: 'https://cdn.example/a.mp4',
  localPath: null,
  thumbnailPath: null,
  metadata: { seconds: 4 },
  createdAt: '2026-12-13T10:00:00+00:00',
};

/** A job with every part filled, as the back end writes it (optional values as null). */
function fullJob(): Record<string, unknown> {
  return {
    ...makeJob({ id: 'job-a', status: 'failed', progress: 40, tavikTaskId: 'task-9', syncStatus: 'sync-error' }),
    provider: 'tavik',
    input: {
      prompt: 'a lighthouse',
      negativePrompt: null,
      imageUrl: null,
      imageUrls: [],
      localImagePath: null,
      localImagePaths: [],
      size: '1024x1024',
      width: null,
      height: null,
      numFrames: null,
      frameRate: null,
      seed: 7,
    },
    outputs: [OUTPUT],
    error: { code: null, message: '下载失败', detail: { category: 'timeout' } },
    rawResponse: { anything: ['at', 'all'] },
  };
}

function withPath(value: Record<string, unknown>, path: string[], replacement: unknown): Record<string, unknown> {
  const copy = structuredClone(value);
  let target = copy as Record<string, unknown>;
  for (const key of path.slice(0, -1)) target = target[key] as Record<string, unknown>;
  const last = path[path.length - 1];
  if (replacement === undefined) delete target[last];
  else target[last] = replacement;
  return copy;
}

describe('job record shape', () => {
  it('takes a full job, a job with no optional parts, and fields it does not know', () => {
    expect(generationJobShape(fullJob(), 'job')).toBeNull();
    expect(generationJobShape(makeJob(), 'job')).toBeNull();
    expect(generationJobShape({ ...fullJob(), addedLater: 1 }, 'job')).toBeNull();
  });

  it.each([
    ['a missing id', ['id'], undefined, 'job.id 不是文本'],
    ['an unknown status', ['status'], 'exploded', 'job.status 不是可识别的取值'],
    ['an unknown mode', ['mode'], 'text-to-audio', 'job.mode 不是可识别的取值'],
    ['a progress as text', ['progress'], '40%', 'job.progress 不是数字'],
    ['outputs as an object', ['outputs'], {}, 'job.outputs 不是列表'],
    ['an output of an unknown type', ['outputs', '0', 'outputType'], 'audio', 'job.outputs[0].outputType 不是可识别的取值'],
    ['an output with no address field', ['outputs', '0', 'remoteUrl'], undefined, 'job.outputs[0].remoteUrl 不是文本'],
    ['an input with no prompt', ['input', 'prompt'], undefined, 'job.input.prompt 不是文本'],
    ['an input image list of numbers', ['input', 'imageUrls'], [1], 'job.input.imageUrls[0] 不是文本'],
    ['an error with no message', ['error', 'message'], undefined, 'job.error.message 不是文本'],
    ['an unknown sync status', ['syncStatus'], 'syncing', 'job.syncStatus 不是可识别的取值'],
    ['a missing update time', ['updatedAt'], undefined, 'job.updatedAt 不是文本'],
  ])('names %s', (_name, path, replacement, problem) => {
    expect(generationJobShape(withPath(fullJob(), path, replacement), 'job')).toBe(problem);
  });

  it.each([
    ['null', null, 'job 不是对象'],
    ['a list', [fullJob()], 'job 不是对象'],
    ['a text', 'job-a', 'job 不是对象'],
  ])('refuses %s in place of a job', (_name, value, problem) => {
    expect(generationJobShape(value, 'job')).toBe(problem);
  });
});

describe('page shapes', () => {
  const galleryItem = {
    output: OUTPUT,
    mode: 'text-to-video',
    model: 'tavik-video',
    input: makeInput({ prompt: 'waves' }),
    jobCreatedAt: '2026-12-13T10:00:00+00:00',
  };

  it.each([
    ['a jobs page', jobsPageShape, { items: [fullJob(), makeJob()], total: 2, limit: 20, offset: 0 }, null],
    ['a jobs page with no total', jobsPageShape, { items: [], limit: 20, offset: 0 }, 'page.total 不是数字'],
    ['a jobs page with a broken job', jobsPageShape, { items: [makeJob(), { id: 'x' }], total: 2, limit: 20, offset: 0 }, 'page.items[1].mode 不是可识别的取值'],
    ['a gallery page', galleryPageShape, { items: [galleryItem], total: 1, imageCount: 0, videoCount: 1 }, null],
    ['a gallery page whose items are no list', galleryPageShape, { items: null, total: 0, imageCount: 0, videoCount: 0 }, 'page.items 不是列表'],
    ['a gallery item with no output', galleryPageShape, { items: [{ ...galleryItem, output: null }], total: 1, imageCount: 0, videoCount: 1 }, 'page.items[0].output 不是对象'],
    ['a count as text', galleryPageShape, { items: [], total: 0, imageCount: '0', videoCount: 0 }, 'page.imageCount 不是数字'],
  ])('%s', (_name, shape, value, problem) => {
    expect(shape(value, 'page')).toBe(problem);
  });
});

describe('a wrong answer fails like a command', () => {
  it('a jobs page of the wrong shape shows its problem and keeps the list shown', async () => {
    const shown = makeJob({ id: 'shown' });
    let answer: unknown = { items: [shown], total: 1, limit: 20, offset: 0 };
    installFakeShell({
      list_jobs_page: () => answer,
      get_job_stats: () => ({ total: 1, draft: 0, queued: 0, running: 1, succeeded: 0, failed: 0, cancelled: 0 }),
    });
    const store = useJobsStore();
    await store.loadJobs(1, null);
    expect(store.error).toBeNull();

    answer = { items: [{ ...shown, status: 42 }], total: 1, limit: 20, offset: 0 };
    await store.loadJobs(1, null);
    expect(store.error).toBe('后端返回的数据格式不正确（list_jobs_page）：返回值.items[0].status 不是可识别的取值。');
    expect(store.jobs.map((job) => job.id)).toEqual(['shown']);
    expect(store.loading).toBe(false);
  });

  it('a gallery page of the wrong shape shows its problem', async () => {
    installFakeShell({ list_gallery_items_page: () => ({ items: [{}], total: 1, imageCount: 1, videoCount: 0 }) });
    const store = useGalleryStore();
    await store.loadItems(1, 'all');
    expect(store.error).toBe('后端返回的数据格式不正确（list_gallery_items_page）：返回值.items[0].output 不是对象。');
    expect(store.items).toEqual([]);
  });

  it('a job action answered with no job rejects and shows its problem', async () => {
    installFakeShell({ retry_job_downloads: () => ({ deleted: true }) });
    const store = useJobsStore();
    await expect(store.retryDownloads(makeJob())).rejects.toThrow(
      '后端返回的数据格式不正确（retry_job_downloads）：返回值.id 不是文本。',
    );
    expect(store.error).toBe('后端返回的数据格式不正确（retry_job_downloads）：返回值.id 不是文本。');
  });

  it('a job answer of the right shape passes unchanged', async () => {
    const job = fullJob();
    installFakeShell({ poll_video_task: () => job });
    await expect(invokeJobCommand('poll_video_task', {})).resolves.toBe(job);
  });
});
