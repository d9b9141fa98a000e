import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { JOB_UPDATED_EVENT } from '../../src/stores/jobEvents';
import { useJobEndingsStore } from '../../src/stores/jobEndings';
import { useJobsStore } from '../../src/stores/jobs';
import type { GenerationJob, GenerationStatus } from '../../src/types';
import { installFakeShell, makeJob } from '../support/fakeShell';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

type Step = [id: string, status: GenerationStatus, minute: number, mode?: GenerationJob['mode']];

function copy([id, status, minute, mode = 'text-to-video']: Step): GenerationJob {
  return makeJob({
    id,
    mode,
    status,
    updatedAt: `2026-12-13T10:${String(minute).padStart(2, '0')}:00+00:00`,
    error: status === 'failed' ? { code: 'tavik_api_error', message: '配额已用尽', detail: null } : null,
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
    const said: string[] = [];
    for (const step of steps) {
      shell.emit(JOB_UPDATED_EVENT, copy(step));
      // Each event in its own turn, as the shell delivers them.
      await nextTick();
      await nextTick();
      if (announcer.polite) said.push(announcer.polite);
      announcer.polite = '';
    }
    expect(said).toEqual(expected);
    expect(announcer.assertive).toBe('');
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
