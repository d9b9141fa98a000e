/** What is said when a job ends, wherever the user is. */
import { isImageMode } from './create/creationForm';
import { TERMINAL_STATUSES, type GenerationJob } from './types';

export const IMAGE_DONE_ANNOUNCEMENT = '图片已生成';
export const VIDEO_DONE_ANNOUNCEMENT = '视频已完成';
export const JOB_FAILED_ANNOUNCEMENT = '任务失败';
export const JOB_CANCELLED_ANNOUNCEMENT = '任务已取消';

/**
 * Its kind's success, the failure with the service's own message, or the
 * cancellation; nothing for a job that has not ended. The message may be
 * long: the announcer says only its start.
 */
export function endingAnnouncement(job: GenerationJob | null): string {
  if (!job || !TERMINAL_STATUSES.includes(job.status)) return '';
  if (job.status === 'succeeded') return isImageMode(job.mode) ? IMAGE_DONE_ANNOUNCEMENT : VIDEO_DONE_ANNOUNCEMENT;
  if (job.status === 'cancelled') return JOB_CANCELLED_ANNOUNCEMENT;
  const message = typeof job.error?.message === 'string' ? job.error.message.trim() : '';
  return message ? `${JOB_FAILED_ANNOUNCEMENT}：${message}` : JOB_FAILED_ANNOUNCEMENT;
}

/**
 * What is said for the jobs that ended together, in the order they ended:
 * one ending as `endingAnnouncement` says it; several as one sentence that
 * counts each kind of ending ("12 个图片已生成", "3 个图片已生成，1 个任务失败：…"),
 * a failure naming the first failure's message. The failure comes last, so
 * that when the announcer cuts the sentence it cuts only that message.
 */
export function endingsSentence(jobs: readonly GenerationJob[]): string {
  const ended = jobs.filter((job) => TERMINAL_STATUSES.includes(job.status));
  if (ended.length <= 1) return endingAnnouncement(ended[0] ?? null);
  let images = 0;
  let videos = 0;
  let cancelled = 0;
  let failed = 0;
  let firstFailure = '';
  for (const job of ended) {
    if (job.status === 'succeeded') {
      if (isImageMode(job.mode)) images += 1;
      else videos += 1;
    } else if (job.status === 'cancelled') {
      cancelled += 1;
    } else {
      failed += 1;
      if (!firstFailure) firstFailure = endingAnnouncement(job);
    }
  }
  const parts: string[] = [];
  if (images) parts.push(`${images} 个${IMAGE_DONE_ANNOUNCEMENT}`);
  if (videos) parts.push(`${videos} 个${VIDEO_DONE_ANNOUNCEMENT}`);
  if (cancelled) parts.push(`${cancelled} 个${JOB_CANCELLED_ANNOUNCEMENT}`);
  if (failed) parts.push(`${failed} 个${firstFailure}`);
  return parts.join('，');
}
