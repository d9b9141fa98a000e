import { defineStore } from 'pinia';
import type { GenerationJob } from '../types';
import { useAnnouncerStore } from './announcer';
import { burstGathering } from './burstGathering';
import { jobUpdatesSubscription } from './jobEvents';
import { compareTimes } from './jobOrder';

export const SYNC_STOPPED_TITLE = '同步异常';

/** What a stopped synchronisation is called: the back end's message ("同步异常：…"), else the bare title. */
export function syncStopText(job: Pick<GenerationJob, 'syncMessage'>): string {
  const message = typeof job.syncMessage === 'string' ? job.syncMessage.trim() : '';
  return message || SYNC_STOPPED_TITLE;
}

/**
 * The stops heard together as one sentence: one as its own message; several
 * counted, with the reason when they share it ("3 个视频同步异常：请求超时")
 * and every reason when they differ, for the announcer to cut.
 */
export function syncStopsSentence(jobs: readonly GenerationJob[]): string {
  if (jobs.length <= 1) return jobs.length ? syncStopText(jobs[0]) : '';
  const prefix = `${SYNC_STOPPED_TITLE}：`;
  const reasons = [
    ...new Set(
      jobs.map((job) => {
        const text = syncStopText(job);
        return text.startsWith(prefix) ? text.slice(prefix.length) : text === SYNC_STOPPED_TITLE ? '' : text;
      }),
    ),
  ].filter(Boolean);
  const head = `${jobs.length} 个视频${SYNC_STOPPED_TITLE}`;
  return reasons.length ? `${head}：${reasons.join('；')}` : head;
}

/**
 * Says, once and assertively, that the synchronisation of a video
 * stopped on a failed status read, wherever the user is: the job keeps its
 * status ("排队中" or "生成中"), so nothing else on screen changes where the
 * user looks, and the video stays unfinished until the user resumes it.
 *
 * Only the job-updated event that brings the stop says it: later saves of
 * the stopped job (a status query asked meanwhile) find it stopped already
 * and say nothing, nor does a late copy older than what was heard; a resumed
 * synchronisation that stops again is said again. Stops that come together
 * (a service gone away stops every video at once) are heard as one sentence.
 */
export const useSyncStopsStore = defineStore('syncStops', () => {
  const announcer = useAnnouncerStore();
  // The newest copy heard of each job of this run: its save time and whether it was stopped.
  const heard = new Map<string, { updatedAt: string; stopped: boolean }>();
  const gather = burstGathering<GenerationJob>((jobs) => announcer.say(syncStopsSentence(jobs), 'assertive'));

  function onJobUpdated(job: GenerationJob) {
    const before = heard.get(job.id);
    if (before && compareTimes(job.updatedAt, before.updatedAt) < 0) return;
    const open = job.status === 'queued' || job.status === 'running';
    const stopped = open && job.syncStatus === 'sync-error';
    heard.set(job.id, { updatedAt: job.updatedAt, stopped });
    if (!stopped || before?.stopped) return;
    gather(job);
  }

  const initializeJobEvents = jobUpdatesSubscription(onJobUpdated);

  return { initializeJobEvents, onJobUpdated };
});
