/**
 * What became of a job's outputs, read from the stored job alone: each
 * output was written to a local file, failed (and why), or was never tried
 * (automatic download off, say). A command that merely answered proves
 * nothing: a retry that failed again answers too, with the failure stored on
 * the job it sends back.
 */
import { holdsInlinePicture } from './inlinePicture';
import type { GenerationJob, GenerationOutput } from './types';

export type OutputOutcome =
  | { state: 'written' }
  | { state: 'failed'; reason: string }
  | { state: 'not-tried' };

export const DOWNLOADS_RETRIED = '本地输出下载已重试。';
export const RETRY_FAILED_PREFIX = '重试下载失败：';
export const REASONS_DIFFER = '原因各不相同';
// The separator of reasons named together; a message of its own holds none.
const REASON_JOIN = '；';

// Only this much of a reason is looked at: a service's error can run to
// megabytes, and no more than one short sentence of it is ever said.
const REASON_WINDOW = 4_096;

/** A reason as one line, its blanks folded; a text past the window ends in "…". */
export function reasonText(text: string | null | undefined): string {
  if (typeof text !== 'string') return '';
  const folded = text.slice(0, REASON_WINDOW).replace(/\s+/g, ' ').trim();
  return text.length > REASON_WINDOW && folded ? `${folded}…` : folded;
}

function nonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

/** Whether anything could be written for the output: an address to fetch, or a picture held inline. */
function hasSource(output: GenerationOutput): boolean {
  return nonBlank(output.remoteUrl) || holdsInlinePicture(output);
}

/**
 * One output's outcome. The back end keeps the reasons of the outputs left
 * without their file in the job's download error, joined in output order:
 * while the job carries one, an output without its file that had something
 * to write failed for that reason.
 */
export function outputOutcome(job: Pick<GenerationJob, 'error'>, output: GenerationOutput): OutputOutcome {
  if (nonBlank(output.localPath)) return { state: 'written' };
  if (job.error?.code === 'download_failed' && hasSource(output)) {
    return { state: 'failed', reason: reasonText(job.error.message) };
  }
  return { state: 'not-tried' };
}

export interface UnsavedOutputs {
  /** How many outputs could not be saved. */
  count: number;
  /** Their reasons, each once, in output order; empty texts left out. */
  reasons: string[];
}

function distinct(reasons: readonly string[]): string[] {
  return [...new Set(reasons.filter((reason) => reason !== ''))];
}

/**
 * The outputs of a job that could not be saved. A download error with no
 * output to pin it on (a finished video whose answer named no address)
 * still counts as one: something made was not saved.
 */
export function unsavedOutputs(job: Pick<GenerationJob, 'error' | 'outputs'>): UnsavedOutputs {
  const failed = job.outputs
    .map((output) => outputOutcome(job, output))
    .filter((outcome): outcome is { state: 'failed'; reason: string } => outcome.state === 'failed');
  if (failed.length > 0) return { count: failed.length, reasons: distinct(failed.map((entry) => entry.reason)) };
  if (job.error?.code === 'download_failed') return { count: 1, reasons: distinct([reasonText(job.error.message)]) };
  return { count: 0, reasons: [] };
}

function length(text: string): number {
  return [...text].length;
}

/** `text` cut to `limit` characters, the cut marked with "…" (counted). */
function fitted(text: string, limit: number): string {
  const characters = [...text];
  if (characters.length <= limit) return text;
  if (limit <= 0) return '';
  return characters.slice(0, limit - 1).join('').trimEnd() + '…';
}

/**
 * The reasons of several failures in at most `limit` characters, said after
 * their count: one reason as it is (its start, when long); several by name
 * when all fit; otherwise that they differ, with those that fit whole.
 * Answers the text to put after the count, its separator included.
 */
export function reasonsClause(reasons: readonly string[], limit: number): string {
  const named = distinct(reasons);
  if (named.length === 0) return '';
  if (named.length === 1) {
    const text = fitted(named[0], limit - 1);
    return text ? `：${text}` : '';
  }
  const all = `：${named.join(REASON_JOIN)}`;
  if (length(all) <= limit) return all;
  let clause = `，${REASONS_DIFFER}`;
  if (length(clause) > limit) return '';
  const fitting: string[] = [];
  for (const reason of named) {
    const next = `${clause}：${[...fitting, reason].join(REASON_JOIN)}`;
    if (length(next) > limit) break;
    fitting.push(reason);
  }
  if (fitting.length > 0) clause += `：${fitting.join(REASON_JOIN)}`;
  return clause;
}

/**
 * The outcome of 重试下载, read from the job the retry answered: done only
 * when none of its outputs failed again, else the failure named by its
 * first reason.
 */
export interface RetryOutcome {
  ok: boolean;
  text: string;
}

export function retryOutcome(job: Pick<GenerationJob, 'error' | 'outputs'>): RetryOutcome {
  const unsaved = unsavedOutputs(job);
  if (unsaved.count === 0) return { ok: true, text: DOWNLOADS_RETRIED };
  const reason = unsaved.reasons[0] ?? `${unsaved.count} 个输出未能保存`;
  return { ok: false, text: `${RETRY_FAILED_PREFIX}${reason}` };
}

/** The text of a retry that the back end refused or that could not be sent. */
export function retryFailureText(message: string): string {
  return `${RETRY_FAILED_PREFIX}${message}`;
}
