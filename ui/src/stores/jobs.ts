import { defineStore } from 'pinia';
import { ref } from 'vue';
import { errorMessage, invokeJobCommand, jobsApi } from '../bridge';
import type { BatchDeleteResult, GenerationJob, GenerationStatus, JobStats } from '../types';
import { jobUpdatesSubscription } from './jobEvents';
import { mayReplace } from './jobOrder';

export const JOBS_PAGE_SIZE = 20;
export const MISSING_TASK_ID_MESSAGE = '当前视频任务缺少 Tavik Task ID，无法同步。';

function emptyStats(): JobStats {
  return { total: 0, draft: 0, queued: 0, running: 0, succeeded: 0, failed: 0, cancelled: 0 };
}

export const useJobsStore = defineStore('jobs', () => {
  const jobs = ref<GenerationJob[]>([]);
  const loading = ref(false);
  const error = ref<string | null>(null);
  const total = ref(0);
  const currentPage = ref(1);
  const pageSize = JOBS_PAGE_SIZE;
  const currentStatus = ref<GenerationStatus | undefined>(undefined);
  const stats = ref<JobStats>(emptyStats());
  let loadSequence = 0;
  let statsSequence = 0;

  function onJobUpdated(job: GenerationJob) {
    void loadStats();
    const index = jobs.value.findIndex((entry) => entry.id === job.id);
    // A late event must not put an older copy over the one on the page.
    if (index >= 0 && !mayReplace(jobs.value[index], job)) return;
    const matches = currentStatus.value === undefined || currentStatus.value === job.status;
    const wasShown = index >= 0;
    if (wasShown) {
      jobs.value.splice(index, 1);
      if (!matches) {
        total.value = Math.max(0, total.value - 1);
        return;
      }
    } else if (!matches) {
      return;
    }
    if (currentPage.value === 1) {
      jobs.value.unshift(job);
      if (jobs.value.length > pageSize) jobs.value.length = pageSize;
    }
    if (!wasShown) total.value += 1;
  }

  const initializeJobEvents = jobUpdatesSubscription(onJobUpdated);

  // Statistics answers may arrive out of order too; only the newest request's counts are shown.
  async function loadStats(): Promise<void> {
    const sequence = ++statsSequence;
    try {
      const answer = await jobsApi.getStats();
      if (sequence === statsSequence) stats.value = answer;
    } catch (failure) {
      if (sequence === statsSequence) error.value = errorMessage(failure);
    }
  }

  async function loadJobs(
    page: number = currentPage.value,
    status: GenerationStatus | null | undefined = currentStatus.value,
  ): Promise<void> {
    const sequence = ++loadSequence;
    const filter = status ?? undefined;
    loading.value = true;
    error.value = null;
    const p = Math.max(1, Math.trunc(Number.isFinite(page) ? page : 1));
    try {
      await initializeJobEvents();
      const answer = await jobsApi.listJobsPage(pageSize, (p - 1) * pageSize, filter);
      if (sequence !== loadSequence) return;
      jobs.value = answer.items;
      total.value = answer.total;
      currentPage.value = p;
      currentStatus.value = filter;
      await loadStats();
    } catch (failure) {
      if (sequence === loadSequence) error.value = errorMessage(failure);
    } finally {
      if (sequence === loadSequence) loading.value = false;
    }
  }

  function replaceEntry(job: GenerationJob) {
    const index = jobs.value.findIndex((entry) => entry.id === job.id);
    if (index >= 0 && mayReplace(jobs.value[index], job)) jobs.value[index] = job;
  }

  async function singleJobAction(command: string, args: Record<string, unknown>, reloadStats: boolean) {
    error.value = null;
    try {
      const job = await invokeJobCommand(command, args);
      replaceEntry(job);
      if (reloadStats) await loadStats();
      return job;
    } catch (failure) {
      error.value = errorMessage(failure);
      throw failure;
    }
  }

  function retryDownloads(job: GenerationJob): Promise<GenerationJob> {
    return singleJobAction('retry_job_downloads', { job }, false);
  }

  /**
   * Retries the downloads of the stored job with this id, for a place that
   * holds only an output of it (a gallery work): the back end reads the job
   * itself, so the retry saves nothing made up from the work. A failure is
   * the caller's to show; the list's own error line is left alone.
   */
  async function retryDownloadsOf(jobId: string): Promise<GenerationJob> {
    const job = await invokeJobCommand('retry_job_downloads', { jobId });
    replaceEntry(job);
    return job;
  }

  async function syncVideoJob(job: GenerationJob): Promise<GenerationJob> {
    const taskId = (job.tavikTaskId ?? '').trim();
    if (!taskId) throw new Error(MISSING_TASK_ID_MESSAGE);
    return singleJobAction('get_video_task_status', { input: { taskId, job } }, true);
  }

  function resumeVideoSync(job: GenerationJob): Promise<GenerationJob> {
    return singleJobAction('resume_video_task_sync', { job }, true);
  }

  function pauseVideoSync(job: GenerationJob): Promise<GenerationJob> {
    return singleJobAction('pause_video_task_sync', { job }, true);
  }

  async function deleteJob(jobId: string): Promise<boolean> {
    error.value = null;
    try {
      const { deleted } = await jobsApi.deleteJob(jobId);
      if (deleted) {
        jobs.value = jobs.value.filter((entry) => entry.id !== jobId);
        total.value = Math.max(0, total.value - 1);
        await loadStats();
      }
      return deleted;
    } catch (failure) {
      error.value = errorMessage(failure);
      throw failure;
    }
  }

  async function batchDeleteJobs(jobIds: string[]): Promise<BatchDeleteResult> {
    error.value = null;
    try {
      const result = await jobsApi.batchDeleteJobs(jobIds);
      if (result.deletedCount !== 0) {
        const gone = new Set(jobIds);
        jobs.value = jobs.value.filter((entry) => !gone.has(entry.id));
        total.value = Math.max(0, total.value - result.deletedCount);
        await loadStats();
      }
      return result;
    } catch (failure) {
      error.value = errorMessage(failure);
      throw failure;
    }
  }

  return {
    jobs,
    loading,
    error,
    total,
    currentPage,
    pageSize,
    currentStatus,
    stats,
    initializeJobEvents,
    loadStats,
    loadJobs,
    retryDownloadsOf,
    retryDownloads,
    syncVideoJob,
    resumeVideoSync,
    pauseVideoSync,
    deleteJob,
    batchDeleteJobs,
    onJobUpdated,
  };
});
