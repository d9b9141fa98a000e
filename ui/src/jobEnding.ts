/** What is said when a job ends, wherever the user is. */
import { isImageMode } from './create/creationForm';
import { reasonText, reasonsClause, unsavedOutputs } from './outputOutcome';
import { SPOKEN_LIMIT } from './spokenText';
import { TERMINAL_STATUSES, type GenerationJob } from './types';

export const IMAGE_DONE_ANNOUNCEMENT = '图片已生成';
export const VIDEO_DONE_ANNOUNCEMENT = '视频已完成';
export const JOB_FAILED_ANNOUNCEMENT = '任务失败';
export const JOB_CANCELLED_ANNOUNCEMENT = '任务已取消';

function doneText(job: GenerationJob): string {
  return isImageMode(job.mode) ? IMAGE_DONE_ANNOUNCEMENT : VIDEO_DONE_ANNOUNCEMENT;
}

function failureMessage(job: GenerationJob): string {
  return reasonText(job.error?.message);
}

function characters(text: string): number {
  return [...text].length;
}

/**
 * Its kind's success, the failure with the service's own message, or the
 * cancellation; nothing for a job that has not ended. A success whose
 * outputs could not all be saved says so, with why: a job is done only
 * when what it made is on the disk. The message may be long: the announcer
 * says only its start.
 */
export function endingAnnouncement(job: GenerationJob | null): string {
  if (!job || !TERMINAL_STATUSES.includes(job.status)) return '';
  if (job.status === 'succeeded') {
    const unsaved = unsavedOutputs(job);
    if (unsaved.count === 0) return doneText(job);
    const head = `${doneText(job)}，但 ${unsaved.count} 个输出未能保存`;
    return head + reasonsClause(unsaved.reasons, SPOKEN_LIMIT - characters(head));
  }
  if (job.status === 'cancelled') return JOB_CANCELLED_ANNOUNCEMENT;
  const message = failureMessage(job);
  return message ? `${JOB_FAILED_ANNOUNCEMENT}：${message}` : JOB_FAILED_ANNOUNCEMENT;
}

/**
 * What is said for the jobs that ended together, in the order they ended:
 * one ending as `endingAnnouncement` says it; several as one sentence of at
 * most SPOKEN_LIMIT characters that counts each kind of ending ("12 个图片已生成",
 * "2 个图片已生成，1 个未能保存：…", "3 个图片已生成，1 个任务失败：…"). The
 * successes whose outputs could not all be saved are counted apart from
 * those saved whole, after them. Failures come last. Each count of failures
 * names its reasons when they fit, or says that they differ: the counts are
 * never cut away by a long reason.
 */
export function endingsSentence(jobs: readonly GenerationJob[]): string {
  const ended = jobs.filter((job) => TERMINAL_STATUSES.includes(job.status));
  if (ended.length <= 1) return endingAnnouncement(ended[0] ?? null);
  let images = 0;
  let videos = 0;
  let cancelled = 0;
  let unsavedImages = 0;
  let unsavedVideos = 0;
  const unsavedReasons: string[] = [];
  const failedReasons: string[] = [];
  for (const job of ended) {
    if (job.status === 'succeeded') {
      const outputs = unsavedOutputs(job);
      if (outputs.count > 0) {
        if (isImageMode(job.mode)) unsavedImages += 1;
        else unsavedVideos += 1;
        unsavedReasons.push(...outputs.reasons);
      } else if (isImageMode(job.mode)) {
        images += 1;
      } else {
        videos += 1;
      }
    } else if (job.status === 'cancelled') {
      cancelled += 1;
    } else {
      failedReasons.push(failureMessage(job));
    }
  }
  const unsaved = unsavedImages + unsavedVideos;
  const failed = ended.length - images - videos - unsaved - cancelled;
  const parts: string[] = [];
  if (images) parts.push(`${images} 个${IMAGE_DONE_ANNOUNCEMENT}`);
  if (videos) parts.push(`${videos} 个${VIDEO_DONE_ANNOUNCEMENT}`);
  // Beside the saved ones, "1 个未能保存" reads as one more made; alone, the count says what was made.
  const unsavedKind = !unsavedVideos ? IMAGE_DONE_ANNOUNCEMENT : !unsavedImages ? VIDEO_DONE_ANNOUNCEMENT : '任务已完成';
  const unsavedHead = !unsaved ? '' : images || videos ? `${unsaved} 个未能保存` : `${unsaved} 个${unsavedKind}，但未能保存`;
  if (unsaved) parts.push(unsavedHead);
  if (cancelled) parts.push(`${cancelled} 个${JOB_CANCELLED_ANNOUNCEMENT}`);
  const failedHead = failed ? `${failed} 个${JOB_FAILED_ANNOUNCEMENT}` : '';
  if (failed) parts.push(failedHead);
  // What is left of the bound once every count is said goes to the reasons,
  // half to those of the unsaved outputs when failures follow them.
  let room = SPOKEN_LIMIT - characters(parts.join('，'));
  if (unsaved) {
    const share = failed ? Math.floor(room / 2) : room;
    const clause = reasonsClause(unsavedReasons, share);
    parts[parts.indexOf(unsavedHead)] = unsavedHead + clause;
    room -= characters(clause);
  }
  if (failed) parts[parts.length - 1] = failedHead + reasonsClause(failedReasons, room);
  return parts.join('，');
}
