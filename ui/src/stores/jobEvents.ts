import { isDesktopRuntime, listenEvent } from '../bridge';
import type { GenerationJob } from '../types';

export const JOB_UPDATED_EVENT = 'generation://job-updated';

/**
 * A store's subscription to job updates, made at most once for the page's
 * life even when several actions ask for it before the first one is in
 * place. Outside the desktop client it does nothing. A subscription that
 * fails is forgotten, so the next action tries again.
 */
export function jobUpdatesSubscription(onJob: (job: GenerationJob) => void): () => Promise<void> {
  let pending: Promise<void> | null = null;
  return () => {
    if (!isDesktopRuntime()) return Promise.resolve();
    if (!pending) {
      pending = listenEvent(JOB_UPDATED_EVENT, (payload) => {
        if (isJob(payload)) onJob(payload);
      }).then(
        () => undefined,
        () => {
          pending = null;
        },
      );
    }
    return pending;
  };
}

function isJob(payload: unknown): payload is GenerationJob {
  if (typeof payload !== 'object' || payload === null) return false;
  const job = payload as Record<string, unknown>;
  return typeof job.id === 'string' && typeof job.mode === 'string' && typeof job.status === 'string';
}
