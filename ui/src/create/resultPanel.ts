/** Display rules of the creation view's result panel. */
import type { GenerationJob, GenerationStatus, NetworkStatus } from '../types';
import { TERMINAL_STATUSES } from '../types';

export const RESULT_PANEL_COLLAPSED_KEY = 'create-result-panel-collapsed';

// The panel says "准备中" for a draft, where the job list says "草稿".
const PANEL_STATUS_LABELS: Record<GenerationStatus, string> = {
  draft: '准备中',
  queued: '排队中',
  running: '生成中',
  succeeded: '已完成',
  failed: '失败',
  cancelled: '已取消',
};

export function panelStatusLabel(status: GenerationStatus): string {
  return PANEL_STATUS_LABELS[status] ?? status;
}

export function statusBadgeClass(status: GenerationStatus): string {
  if (status === 'succeeded') return 'success';
  if (status === 'failed') return 'danger';
  return '';
}

export function isTerminal(job: GenerationJob | null): boolean {
  return job !== null && TERMINAL_STATUSES.includes(job.status);
}

/** The progress shown: 0 without one, never outside 0..100 on the bar. */
export function progressValue(job: GenerationJob | null): number {
  const value = job?.progress;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function progressBarWidth(job: GenerationJob | null): number {
  return Math.min(100, Math.max(0, progressValue(job)));
}

export const FAILURE_HINT_FALLBACK = '当前 Tavik API 连接状态异常，本次失败可能与网络或认证状态有关。';

export function failureHint(job: GenerationJob | null, status: NetworkStatus, recommendation: string | null): string {
  if (!job?.error) return '';
  if (status === 'stable' || status === 'checking') return '';
  return recommendation ? recommendation : FAILURE_HINT_FALLBACK;
}

export function rawResponseText(job: GenerationJob | null): string {
  const raw = job?.rawResponse;
  if (raw === null || raw === undefined || raw === false || raw === 0 || raw === '') return '';
  return JSON.stringify(raw, null, 2) ?? '';
}

export function readCollapsed(storage: Pick<Storage, 'getItem'> | undefined): boolean {
  try {
    return storage?.getItem(RESULT_PANEL_COLLAPSED_KEY) === 'true';
  } catch {
    return false;
  }
}

/**
 * A video job the back end is synchronising on its own (every job right after
 * its creation, and after a resume): the panel shows it as synchronising and
 * offers the pause the jobs view offers, because starting a second
 * synchronisation of it could only be refused.
 */
export function isBackgroundSyncing(job: GenerationJob | null, pollingHere: boolean): boolean {
  if (!job || pollingHere || isTerminal(job)) return false;
  return job.syncStatus === 'auto-syncing';
}

/**
 * A video whose synchronisation stopped on a failed status read: the service
 * still works on it (queued or running), but nothing follows it any more
 * until the user resumes, so the panel shows why and offers the resume.
 */
export function isSyncStopped(job: GenerationJob | null): boolean {
  if (!job || (job.status !== 'queued' && job.status !== 'running')) return false;
  if (job.mode !== 'text-to-video' && job.mode !== 'image-to-video') return false;
  return typeof job.tavikTaskId === 'string' && job.tavikTaskId.length > 0 && job.syncStatus === 'sync-error';
}
