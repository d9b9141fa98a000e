import { defineStore } from 'pinia';
import { endingsSentence } from '../jobEnding';
import { TERMINAL_STATUSES, type GenerationJob } from '../types';
import { useAnnouncerStore } from './announcer';
import { burstGathering } from './burstGathering';
import { jobUpdatesSubscription } from './jobEvents';

/**
 * Says how each job ended, once, whatever view is shown: a video usually
 * ends minutes after it was asked for, when the user has gone elsewhere.
 *
 * Only the job-updated event says an ending: the back end sends a job in an
 * ending state when it has just reached it (a creation of this run, a
 * synchronisation resumed after a restart). Lists and query answers, which
 * show jobs that ended long ago and are read again at every reload, say
 * nothing; so does an event that repeats an ending already said (a later
 * save of the ended job, a copy delivered late).
 *
 * Endings are gathered for about a second from the first one and said as one
 * sentence that counts them: thirty jobs that end together are heard as one
 * short sentence, not as thirty that name neither how many nor which.
 */
export const useJobEndingsStore = defineStore('jobEndings', () => {
  const announcer = useAnnouncerStore();
  // One small entry per job that ended in this run.
  const said = new Set<string>();
  const gather = burstGathering<GenerationJob>((jobs) => announcer.say(endingsSentence(jobs), 'polite'));

  function onJobUpdated(job: GenerationJob) {
    if (!TERMINAL_STATUSES.includes(job.status)) return;
    const ending = `${job.status} ${job.id}`;
    if (said.has(ending)) return;
    said.add(ending);
    gather(job);
  }

  const initializeJobEvents = jobUpdatesSubscription(onJobUpdated);

  return { initializeJobEvents, onJobUpdated };
});
