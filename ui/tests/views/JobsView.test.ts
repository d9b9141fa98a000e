import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import { createAppRouter } from '../../src/router';
import type { GenerationJob, JobsPage } from '../../src/types';
import JobsView from '../../src/views/JobsView.vue';
import { installFakeShell, makeJob } from '../support/fakeShell';
import { routeReached } from '../support/routeReached';

const STATS = { total: 0, draft: 0, queued: 0, running: 0, succeeded: 0, failed: 0, cancelled: 0 };
const SETTINGS = {
  apiBaseUrl: 'https://api.example.test/v1',
  hasApiKey: true,
  apiKeyHint: null,
  defaultImageModel: 'i',
  defaultVideoModel: 'v',
  outputDir: '',
  effectiveOutputDir: '/out',
  pollingIntervalSeconds: 30,
  autoSyncLimitMinutes: 120,
  videoTaskCreateTimeoutSeconds: 600,
  autoDownload: true,
  saveRawParams: true,
};

function page(items: GenerationJob[], total = items.length): JobsPage {
  return { items, total, limit: 20, offset: 0 };
}

async function mountJobs(path: string, auto: Parameters<typeof installFakeShell>[0]) {
  const shell = installFakeShell({ get_job_stats: () => STATS, get_settings: () => SETTINGS, ...auto });
  const pinia = createPinia();
  setActivePinia(pinia);
  const router = createAppRouter(createMemoryHistory());
  await router.push(path);
  await router.isReady();
  const wrapper = mount(JobsView, { global: { plugins: [pinia, router] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router, shell };
}

function card(wrapper: ReturnType<typeof mount>, id: string) {
  return wrapper.get(`[data-job-id="${id}"]`);
}

function button(wrapper: ReturnType<typeof mount>, id: string, label: string) {
  const found = card(wrapper, id)
    .findAll('button')
    .find((b) => b.text() === label);
  if (!found) throw new Error(`no button ${label} on ${id}`);
  return found;
}

beforeEach(() => {
  vi.spyOn(window, 'confirm').mockReturnValue(true);
});
afterEach(() => {
  delete window.__TAVIK_SHELL__;
  document.body.innerHTML = '';
});

// A picture made but not saved: its remote file could not be fetched.
const failedDownload = makeJob({
  status: 'succeeded',
  outputs: [
    {
      id: 'o-remote',
      jobId: 'j',
      outputType: 'image',
      remoteUrl: 'https://cdn.example/a.png',
      localPath: null,
      thumbnailPath: null,
      metadata: null,
      createdAt: '2026-12-13T10:00:00+00:00',
    },
  ],
  error: { code: 'download_failed', message: '下载远程结果失败: HTTP 404', detail: null },
});

describe('jobs view', () => {
  it.each([
    ['/jobs', 'queued'],
    ['/jobs?status=bogus', 'queued'],
    ['/jobs?status=draft', 'draft'],
    ['/jobs?status=all', undefined],
  ])('%s loads page 1 with the filter %j', async (path, status) => {
    const { shell } = await mountJobs(path, { list_jobs_page: () => page([]) });
    const args = shell.invoke.mock.calls.find(([command]) => command === 'list_jobs_page')![1];
    expect(args).toEqual(status ? { limit: 20, offset: 0, status } : { limit: 20, offset: 0 });
  });

  it('shows the pager only above 20 jobs', async () => {
    const jobs = Array.from({ length: 20 }, () => makeJob({ status: 'queued' }));
    const { wrapper } = await mountJobs('/jobs', { list_jobs_page: () => page(jobs, 21) });
    expect(wrapper.get('[data-testid="jobs-page-text"]').text()).toBe('第 1 / 2 页');
    const prev = wrapper.get('nav[aria-label="任务分页"] button');
    expect(prev.attributes('disabled')).toBeDefined();
  });

  it('a dismissed deletion invokes nothing and leaves both lines empty; an accepted one deletes', async () => {
    const job = makeJob({ status: 'succeeded' });
    const { wrapper, shell } = await mountJobs('/jobs?status=all', {
      list_jobs_page: () => page([job]),
      delete_job: () => ({ deleted: true }),
    });
    vi.mocked(window.confirm).mockReturnValueOnce(false);
    await button(wrapper, job.id, '删除记录').trigger('click');
    await flushPromises();
    expect(window.confirm).toHaveBeenCalledWith('仅删除任务和作品库记录，本地图片或视频文件会保留。是否继续？');
    expect(shell.invoke.mock.calls.some(([command]) => command === 'delete_job')).toBe(false);
    expect(wrapper.find('[data-testid="jobs-success"]').exists()).toBe(false);

    await button(wrapper, job.id, '删除记录').trigger('click');
    await flushPromises();
    expect(shell.invoke).toHaveBeenCalledWith('delete_job', { jobId: job.id });
    expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('任务历史记录已删除，本地文件已保留。');
    expect(wrapper.findAll('[data-testid="job-card"]')).toHaveLength(0);
  });

  it('a deletion the back end refuses is an error line, not a failure', async () => {
    const job = makeJob({ status: 'failed' });
    const { wrapper } = await mountJobs('/jobs?status=failed', {
      list_jobs_page: () => page([job]),
      delete_job: () => ({ deleted: false }),
    });
    await button(wrapper, job.id, '删除记录').trigger('click');
    await flushPromises();
    expect(wrapper.get('[data-testid="jobs-error"]').text()).toBe('任务不存在或仍在运行，无法删除。');
  });

  it("one job's finished deletion keeps another job's pending deletion busy", async () => {
    const a = makeJob({ status: 'succeeded' });
    const b = makeJob({ status: 'succeeded' });
    const { wrapper, shell } = await mountJobs('/jobs?status=all', { list_jobs_page: () => page([a, b]) });
    await button(wrapper, a.id, '删除记录').trigger('click');
    await button(wrapper, b.id, '删除记录').trigger('click');
    await flushPromises();
    expect(shell.pending('delete_job')).toBe(2);
    // A second click on a busy job fires nothing.
    await button(wrapper, a.id, '正在删除...').trigger('click');
    expect(shell.pending('delete_job')).toBe(2);

    shell.take('delete_job').resolve({ deleted: true });
    await flushPromises();
    // Held, not disabled: it keeps the keyboard focus while the deletion runs.
    expect(button(wrapper, b.id, '正在删除...').attributes('aria-disabled')).toBe('true');
    shell.take('delete_job').resolve({ deleted: true });
    await flushPromises();
    expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('任务历史记录已删除，本地文件已保留。');
  });

  it('a batch deletion reports its counts and reloads a page that still exists', async () => {
    const jobs = [makeJob({ status: 'succeeded' }), makeJob({ status: 'failed' }), makeJob({ status: 'running' })];
    const { wrapper, shell } = await mountJobs('/jobs?status=all', {
      list_jobs_page: () => page(jobs),
      batch_delete_jobs: () => ({ deletedCount: 1, skippedCount: 1 }),
    });
    expect(wrapper.findAll('.job-select')).toHaveLength(2);
    await wrapper.get('.batch-select input').setValue(true);
    expect(wrapper.get('.batch-toolbar button').text()).toBe('删除所选 (2)');
    await wrapper.get('.batch-toolbar button').trigger('click');
    await flushPromises();
    expect(window.confirm).toHaveBeenCalledWith('将删除 2 条任务和作品库记录，本地文件会保留。是否继续？');
    expect(shell.invoke).toHaveBeenCalledWith('batch_delete_jobs', { jobIds: [jobs[0].id, jobs[1].id] });
    expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('已删除 1 条记录，跳过 1 条。');
  });

  it('the sync box counts down with the clock and the status query reports the new status', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      vi.setSystemTime(Date.parse('2026-12-13T12:00:00.000Z'));
      const job = makeJob({
        mode: 'text-to-video',
        status: 'running',
        tavikTaskId: 'task-1',
        syncStatus: 'auto-syncing',
        lastSyncedAt: '2026-12-13T11:59:50.000+00:00',
      });
      const { wrapper, shell } = await mountJobs('/jobs?status=running', {
        list_jobs_page: () => page([job]),
        get_video_task_status: () => ({ ...job, status: 'succeeded' }),
      });
      const text = () => wrapper.get('[data-testid="job-sync-text"]').text();
      expect(text()).toBe('每 30 秒查询一次 · 约 20 秒后再次同步');
      vi.advanceTimersByTime(5_000);
      await flushPromises();
      expect(text()).toBe('每 30 秒查询一次 · 约 15 秒后再次同步');

      await button(wrapper, job.id, '立即同步').trigger('click');
      await flushPromises();
      expect(shell.invoke).toHaveBeenCalledWith('get_video_task_status', { input: { taskId: 'task-1', job } });
      expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('任务状态已同步，远程视频已生成完成。');
    } finally {
      vi.useRealTimers();
    }
  });

  it('resume reports the auto-sync limit of the settings', async () => {
    const job = makeJob({ mode: 'image-to-video', status: 'running', tavikTaskId: 'task-2', syncStatus: 'paused' });
    const { wrapper } = await mountJobs('/jobs?status=running', {
      list_jobs_page: () => page([job]),
      resume_video_task_sync: () => ({ ...job, syncStatus: 'auto-syncing' }),
    });
    await button(wrapper, job.id, '继续自动同步').trigger('click');
    await flushPromises();
    expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('已立即同步，并开启新的 120 分钟自动同步周期。');
  });

  it('a blank task id is refused in the view line only', async () => {
    const job = makeJob({ mode: 'text-to-video', status: 'queued', tavikTaskId: '  ', syncStatus: null });
    const { wrapper } = await mountJobs('/jobs', { list_jobs_page: () => page([job]) });
    await button(wrapper, job.id, '仅同步一次').trigger('click');
    await flushPromises();
    expect(wrapper.get('[data-testid="jobs-error"]').text()).toBe('当前视频任务缺少 Tavik Task ID，无法同步。');
    expect(wrapper.find('[data-testid="jobs-store-error"]').exists()).toBe(false);
  });

  it('reuse keeps the draft and opens the creation view in the job mode', async () => {
    const job = makeJob({ mode: 'text-to-video', status: 'succeeded', model: 'tavik-video-v2.0' });
    const { wrapper, router } = await mountJobs('/jobs?status=all', { list_jobs_page: () => page([job]) });
    await button(wrapper, job.id, '使用参数创作').trigger('click');
    // The creation view's module loads before the navigation ends.
    await routeReached(router, '/create?mode=text-to-video');
  });

  it('a download retry asks nothing and reloads nothing', async () => {
    const job = makeJob({ status: 'succeeded', error: { code: 'download_failed', message: '下载失败', detail: null } });
    const { wrapper, shell } = await mountJobs('/jobs?status=succeeded', {
      list_jobs_page: () => page([job]),
      retry_job_downloads: () => ({ ...job, error: null }),
    });
    const loads = () => shell.invoke.mock.calls.filter(([command]) => command === 'list_jobs_page').length;
    const before = loads();
    await button(wrapper, job.id, '重试下载').trigger('click');
    await flushPromises();
    expect(window.confirm).not.toHaveBeenCalled();
    expect(loads()).toBe(before);
    expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('本地输出下载已重试。');
  });

  it.each([
    ['answered with the output failed again', () => ({ ...failedDownload, error: { code: 'download_failed', message: 'HTTP 404', detail: null } }), '重试下载失败：HTTP 404'],
    [
      'refused',
      () => {
        throw { code: 'invalid_settings', message: '请先在设置中开启自动下载远程结果', detail: null };
      },
      '重试下载失败：请先在设置中开启自动下载远程结果',
    ],
  ])('a download retry %s is a failure in the error line, never done', async (_, answer, shown) => {
    const { wrapper } = await mountJobs('/jobs?status=succeeded', {
      list_jobs_page: () => page([failedDownload]),
      retry_job_downloads: answer,
    });
    await button(wrapper, failedDownload.id, '重试下载').trigger('click');
    await flushPromises();
    expect(wrapper.get('[data-testid="jobs-error"]').text()).toBe(shown);
    expect(wrapper.find('[data-testid="jobs-success"]').exists()).toBe(false);
  });

  it('a regeneration asks first, creates a new job and reloads the page; its failure shows in the view line only', async () => {
    const job = makeJob({ status: 'failed', error: { code: 'tavik_api_error', message: 'HTTP 500', detail: null } });
    let fail = false;
    const { wrapper, shell } = await mountJobs('/jobs?status=failed', {
      list_jobs_page: () => page([job]),
      generate_image: () => {
        if (fail) throw { code: 'invalid_api_key', message: 'API Key 无效', detail: null };
        return makeJob({ status: 'running' });
      },
    });
    await button(wrapper, job.id, '重试').trigger('click');
    await flushPromises();
    expect(window.confirm).toHaveBeenCalledWith('重新生成会向 Tavik API 创建一个新任务，是否继续？');
    expect(shell.invoke.mock.calls.filter(([command]) => command === 'generate_image')).toHaveLength(1);
    expect(wrapper.get('[data-testid="jobs-success"]').text()).toBe('已创建新的生成任务。');

    fail = true;
    await button(wrapper, job.id, '重试').trigger('click');
    await flushPromises();
    expect(wrapper.find('[data-testid="jobs-success"]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="jobs-error"]').text()).toBe('API Key 无效');
    expect(wrapper.find('[data-testid="jobs-store-error"]').exists()).toBe(false);
  });
});
