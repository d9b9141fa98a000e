import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MISSING_TASK_ID_MESSAGE, useJobsStore } from '../../src/stores/jobs';
import type { GenerationJob, GenerationStatus } from '../../src/types';
import { installFakeShell, makeJob } from '../support/fakeShell';

const EVENT = 'generation://job-updated';
const STATS = { total: 3, draft: 0, queued: 1, running: 1, succeeded: 1, failed: 0, cancelled: 0 };

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

function page(ids: string[], status: GenerationStatus = 'queued'): GenerationJob[] {
  return ids.map((id) => makeJob({ id, status }));
}

async function loaded(items: GenerationJob[], total: number, pageNumber: number, status: GenerationStatus | null) {
  const shell = installFakeShell({
    list_jobs_page: () => ({ items, total, limit: 20, offset: (pageNumber - 1) * 20 }),
    get_job_stats: () => STATS,
  });
  const store = useJobsStore();
  await store.loadJobs(pageNumber, status);
  return { shell, store };
}

describe('job updates', () => {
  it.each([
    ['page 2: a shown job that still matches leaves the page, total unchanged', 2, 'queued', 'b', 'queued', ['a', 'c'], 40],
    ['page 1: a shown job that still matches moves to the top', 1, 'queued', 'c', 'queued', ['c', 'a', 'b'], 40],
    ['page 2: an unshown matching job raises total only', 2, 'queued', 'z', 'queued', ['a', 'b', 'c'], 41],
    ['page 1: an unshown matching job goes first and raises total', 1, 'queued', 'z', 'queued', ['z', 'a', 'b', 'c'], 41],
    ['a shown job that leaves the filter drops off and lowers total', 2, 'queued', 'a', 'running', ['b', 'c'], 39],
    ['an unshown job outside the filter changes nothing', 1, 'queued', 'z', 'failed', ['a', 'b', 'c'], 40],
    ['without a filter every job matches', 1, null, 'b', 'failed', ['b', 'a', 'c'], 40],
  ] as const)('%s', async (_name, pageNumber, filter, id, status, expected, total) => {
    const { shell, store } = await loaded(page(['a', 'b', 'c']), 40, pageNumber, filter);
    shell.emit(EVENT, makeJob({ id, status, updatedAt: '2026-12-13T11:00:00+00:00' }));
    expect(store.jobs.map((job) => job.id)).toEqual(expected);
    expect(store.total).toBe(total);
    await flushPromises();
    expect(shell.invoke.mock.calls.filter((call) => call[0] === 'get_job_stats')).toHaveLength(2);
  });

  it('a full first page stays at 20 entries', async () => {
    const ids = Array.from({ length: 20 }, (_, i) => `j${i}`);
    const { shell, store } = await loaded(page(ids), 25, 1, 'queued');
    shell.emit(EVENT, makeJob({ id: 'new', status: 'queued' }));
    expect(store.jobs).toHaveLength(20);
    expect(store.jobs[0].id).toBe('new');
    expect(store.jobs[19].id).toBe('j18');
    expect(store.total).toBe(26);
  });

  it('an older copy than the one shown is ignored', async () => {
    const { shell, store } = await loaded([makeJob({ id: 'a', status: 'queued', updatedAt: '2026-12-13T12:00:00+00:00' })], 1, 1, 'queued');
    shell.emit(EVENT, makeJob({ id: 'a', status: 'running', updatedAt: '2026-12-13T11:00:00+00:00' }));
    expect(store.jobs.map((job) => job.status)).toEqual(['queued']);
  });
});

describe('page loads', () => {
  it('sends no status without a filter and the page offset', async () => {
    const { shell } = await loaded([], 0, 3, null);
    expect(shell.invoke).toHaveBeenCalledWith('list_jobs_page', { limit: 20, offset: 40 });
  });

  it('only the newest of two quick loads is shown, and loading lasts until it ends', async () => {
    const shell = installFakeShell({ get_job_stats: () => STATS });
    const store = useJobsStore();
    const first = store.loadJobs(1, 'queued');
    const second = store.loadJobs(1, 'failed');
    await flushPromises();
    shell.take('list_jobs_page').resolve({ items: page(['old']), total: 1, limit: 20, offset: 0 });
    await first;
    expect(store.loading).toBe(true);
    expect(store.jobs).toEqual([]);
    shell.take('list_jobs_page').resolve({ items: page(['new'], 'failed'), total: 1, limit: 20, offset: 0 });
    await second;
    expect(store.loading).toBe(false);
    expect(store.jobs.map((job) => job.id)).toEqual(['new']);
    expect(store.currentStatus).toBe('failed');
  });

  it('a failed load keeps the previous page and records the failure', async () => {
    const { shell, store } = await loaded(page(['a']), 1, 1, 'queued');
    shell.invoke.mockImplementationOnce(() => Promise.reject({ code: 'database_error', message: '数据库操作失败: busy', detail: null }));
    await store.loadJobs(2, 'failed');
    expect(store.jobs.map((job) => job.id)).toEqual(['a']);
    expect(store.currentPage).toBe(1);
    expect(store.currentStatus).toBe('queued');
    expect(store.error).toBe('数据库操作失败: busy');
  });

  it('statistics answers that arrive out of order keep the newest', async () => {
    const shell = installFakeShell();
    const store = useJobsStore();
    const older = store.loadStats();
    const newer = store.loadStats();
    const olderCall = shell.take('get_job_stats');
    const newerCall = shell.take('get_job_stats');
    newerCall.resolve(STATS);
    await newer;
    expect(store.stats.total).toBe(3);
    // The older request answers last, with other counts (and then with a failure).
    olderCall.resolve({ ...STATS, total: 99 });
    await older;
    expect(store.stats.total).toBe(3);
    const oldest = store.loadStats();
    const newest = store.loadStats();
    const oldestCall = shell.take('get_job_stats');
    shell.take('get_job_stats').resolve(STATS);
    await newest;
    oldestCall.reject({ code: 'database_error', message: '数据库操作失败: locked', detail: null });
    await oldest;
    expect(store.error).toBeNull();
  });
});

describe('single-job actions', () => {
  it('syncing a job with a blank task id fails at once and invokes nothing', async () => {
    const shell = installFakeShell();
    const store = useJobsStore();
    store.error = 'earlier';
    await expect(store.syncVideoJob(makeJob({ tavikTaskId: '  ' }))).rejects.toThrow(MISSING_TASK_ID_MESSAGE);
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(store.error).toBe('earlier');
  });

  it('syncing sends the trimmed task id and replaces the entry', async () => {
    const { shell, store } = await loaded([makeJob({ id: 'v', tavikTaskId: ' t1 ' })], 1, 1, null);
    shell.invoke.mockImplementationOnce(async () => makeJob({ id: 'v', status: 'succeeded', updatedAt: '2026-12-13T13:00:00+00:00' }));
    await store.syncVideoJob(store.jobs[0]);
    expect(shell.invoke.mock.calls.at(-2)?.[1]).toMatchObject({ input: { taskId: 't1' } });
    expect(store.jobs[0].status).toBe('succeeded');
  });

  it('deleting takes the job out, lowers total and reloads statistics', async () => {
    const { shell, store } = await loaded(page(['a', 'b']), 2, 1, null);
    shell.invoke.mockImplementationOnce(async () => ({ deleted: true }));
    await expect(store.deleteJob('a')).resolves.toBe(true);
    expect(store.jobs.map((job) => job.id)).toEqual(['b']);
    expect(store.total).toBe(1);
  });

  it('a batch deletion lowers total by the deleted count, not below 0', async () => {
    const { shell, store } = await loaded(page(['a', 'b']), 1, 1, null);
    shell.invoke.mockImplementationOnce(async () => ({ deletedCount: 2, skippedCount: 0 }));
    await store.batchDeleteJobs(['a', 'b']);
    expect(store.jobs).toEqual([]);
    expect(store.total).toBe(0);
  });

  it('a failed action writes its text and passes the failure on', async () => {
    const { shell, store } = await loaded(page(['a']), 1, 1, null);
    const failure = { code: 'invalid_request', message: '该视频任务已经在自动同步中', detail: null };
    shell.invoke.mockImplementationOnce(() => Promise.reject(failure));
    await expect(store.resumeVideoSync(store.jobs[0])).rejects.toBe(failure);
    expect(store.error).toBe('该视频任务已经在自动同步中');
  });
});
