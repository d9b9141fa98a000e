/** When the creation view's result panel has something new to show: a job that has just ended. */
import type { GenerationJob, GenerationMode } from '../types';
import { isImageMode } from './creationForm';
import { isTerminal } from './resultPanel';

/** What the panel shows at one moment, as far as a new result is concerned. */
export interface ResultMoment {
  mode: GenerationMode;
  jobId: string | null;
  ended: boolean;
}

export function resultMoment(mode: GenerationMode, job: GenerationJob | null): ResultMoment {
  return { mode, jobId: job?.id ?? null, ended: isTerminal(job) };
}

/**
 * True when the panel now shows an ended job that it did not show ended
 * before: the job it followed has finished, failed or been cancelled, or
 * another job has taken its place already over (the answer of a submission
 * or of a task query). A change of mode only shows that mode's earlier job,
 * and an update of a job that was already over changes no outcome.
 */
export function isNewResult(before: ResultMoment, after: ResultMoment): boolean {
  if (!after.ended || after.jobId === null || after.mode !== before.mode) return false;
  return before.jobId !== after.jobId || !before.ended;
}

export const IMAGE_DONE_ANNOUNCEMENT = '图片已生成';
export const VIDEO_DONE_ANNOUNCEMENT = '视频已完成';
export const JOB_FAILED_ANNOUNCEMENT = '任务失败';
export const JOB_CANCELLED_ANNOUNCEMENT = '任务已取消';

/**
 * What is said when a job ends: its kind's success, the failure's own
 * message, or the cancellation; nothing for a job that has not ended.
 */
export function resultAnnouncement(job: GenerationJob | null): string {
  if (!job || !isTerminal(job)) return '';
  if (job.status === 'succeeded') return isImageMode(job.mode) ? IMAGE_DONE_ANNOUNCEMENT : VIDEO_DONE_ANNOUNCEMENT;
  if (job.status === 'cancelled') return JOB_CANCELLED_ANNOUNCEMENT;
  const message = job.error?.message?.trim();
  return message ? `${JOB_FAILED_ANNOUNCEMENT}：${message}` : JOB_FAILED_ANNOUNCEMENT;
}
