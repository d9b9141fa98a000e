import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { BURST_GATHER_MS } from '../../src/stores/burstGathering';
import { useJobEndingsStore } from '../../src/stores/jobEndings';
import { JOB_UPDATED_EVENT } from '../../src/stores/jobEvents';
import { useJobsStore } from '../../src/stores/jobs';
import type { GenerationJob, GenerationStatus } from '../../src/types';
import { installFakeShell, makeJob } from '../support/fakeShell';
import { gatheringClosed, saidOneByOne, settle } from '../support/gatheredSpeech';

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVIK_SHELL__;
});

type Step = [id: string, status: GenerationStatus, minute: number, mode?: GenerationJob['mode']];

function copy([id, status, minute, mode = 'text-to-video']: Step, message = '配额已用尽'): GenerationJob {
  return makeJob({
    id,
    mode,
    status,
    updatedAt: `2026-12-13T10:${String(minute).padStart(2, '0')}:00+00:00`,
    error: status === 'failed' ? { code: 'tavik_api_error', message, detail: null } : null,
  });
}

describe('job endings said from the job-updated event', () => {
  it.each<[string, Step[], string[]]>([
    ['a video that runs, then ends', [['a', 'queued', 1], ['a', 'running', 2], ['a', 'succeeded', 3]], ['视频已完成']],
    ['an image that fails', [['a', 'running', 1, 'text-to-image'], ['a', 'failed', 2, 'text-to-image']], ['任务失败：配额已用尽']],
    ['a cancellation', [['a', 'running', 1], ['a', 'cancelled', 2]], ['任务已取消']],
    // A synchronisation resumed after a restart may end before anything else of it is heard.
    ['an ending heard first', [['a', 'succeeded', 3]], ['视频已完成']],
    ['the same ending sent twice', [['a', 'running', 1], ['a', 'succeeded', 2], ['a', 'succeeded', 2]], ['视频已完成']],
    ['a later copy of an ended job', [['a', 'running', 1], ['a', 'succeeded', 2], ['a', 'succeeded', 3]], ['视频已完成']],
    ['a late, older copy between two copies of the ending', [['a', 'running', 1], ['a', 'succeeded', 3], ['a', 'running', 2], ['a', 'succeeded', 3]], ['视频已完成']],
    ['two jobs, each its own ending', [['a', 'running', 1], ['b', 'running', 1, 'text-to-image'], ['b', 'succeeded', 2, 'text-to-image'], ['a', 'failed', 4]], ['图片已生成', '任务失败：配额已用尽']],
    ['running only', [['a', 'queued', 1], ['a', 'running', 2]], []],
  ])('%s', async (_, steps, expected) => {
    const shell = installFakeShell();
    const endings = useJobEndingsStore();
    const announcer = useAnnouncerStore();
    await endings.initializeJobEvents();
    expect(await saidOneByOne(shell, steps.map((step) => copy(step)), 'polite')).toEqual(expected);
    expect(announcer.assertive).toBe('');
  });

  it.each<[string, Step[], string]>([
    ['twelve pictures', Array.from({ length: 12 }, (_, n): Step => [`p${n}`, 'succeeded', 1, 'text-to-image']), '12 个图片已生成'],
    [
      'pictures and a failure, the failure last whatever came first',
      [['f', 'failed', 1], ['p1', 'succeeded', 1, 'text-to-image'], ['p2', 'succeeded', 1, 'image-to-image'], ['p3', 'succeeded', 1, 'text-to-image']],
      '3 个图片已生成，1 个任务失败：配额已用尽',
    ],
    [
      'every kind of ending',
      [['v', 'succeeded', 1], ['c', 'cancelled', 1], ['p', 'succeeded', 1, 'text-to-image'], ['f', 'failed', 1], ['g', 'failed', 1]],
      '1 个图片已生成，1 个视频已完成，1 个任务已取消，2 个任务失败：配额已用尽',
    ],
    // One ending in the window is said as it always was.
    ['one failure among repeats', [['f', 'failed', 1], ['f', 'failed', 1]], '任务失败：配额已用尽'],
  ])('endings within a second are one sentence that counts them: %s', async (_, steps, expected) => {
    const shell = installFakeShell();
    const announcer = useAnnouncerStore();
    await useJobEndingsStore().initializeJobEvents();
    for (const step of steps) {
      shell.emit(JOB_UPDATED_EVENT, copy(step));
      await settle();
      vi.advanceTimersByTime(BURST_GATHER_MS / 20);
    }
    expect(announcer.polite).toBe('');
    await gatheringClosed();
    expect(announcer.polite).toBe(expected);
    expect(announcer.politeSerial).toBe(1);
  });

  it('four long failures with different reasons together are one bounded sentence that says they differ', async () => {
    const shell = installFakeShell();
    const announcer = useAnnouncerStore();
    await useJobEndingsStore().initializeJobEvents();
    for (const id of ['a', 'b', 'c', 'd']) {
      shell.emit(JOB_UPDATED_EVENT, copy([id, 'failed', 1], `${id} 配额已用尽，请稍后再试。`.repeat(12)));
    }
    await settle();
    await gatheringClosed();
    // None of the four fits whole: naming only the first would pass it off as the reason of all four.
    expect(announcer.polite).toBe('4 个任务失败，原因各不相同');
  });

  it('an ending after the gathering closed is said on its own', async () => {
    const shell = installFakeShell();
    const announcer = useAnnouncerStore();
    await useJobEndingsStore().initializeJobEvents();
    shell.emit(JOB_UPDATED_EVENT, copy(['a', 'succeeded', 1, 'text-to-image']));
    shell.emit(JOB_UPDATED_EVENT, copy(['b', 'succeeded', 1, 'text-to-image']));
    await settle();
    await gatheringClosed();
    expect(announcer.polite).toBe('2 个图片已生成');
    shell.emit(JOB_UPDATED_EVENT, copy(['c', 'succeeded', 1]));
    await settle();
    await gatheringClosed();
    expect([announcer.polite, announcer.politeSerial]).toEqual(['视频已完成', 2]);
  });

  it('subscribes once, and lists read by the views say nothing', async () => {
    const shell = installFakeShell({
      list_jobs_page: () => ({ items: [copy(['a', 'succeeded', 3])], total: 1, limit: 20, offset: 0 }),
      get_job_stats: () => ({ total: 1, draft: 0, queued: 0, running: 0, succeeded: 1, failed: 0, cancelled: 0 }),
    });
    const endings = useJobEndingsStore();
    await Promise.all([endings.initializeJobEvents(), endings.initializeJobEvents()]);
    expect(shell.listen).toHaveBeenCalledTimes(1);
    await useJobsStore().loadJobs(1, null);
    await flushPromises();
    expect(useAnnouncerStore().polite).toBe('');
  });
});
