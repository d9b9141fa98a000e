/** When the creation view's result panel has something new to show: a job that has just ended. */
import type { GenerationJob, GenerationMode } from '../types';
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
