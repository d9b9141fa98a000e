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
