import type { GenerationJob, NetworkStatus, VideoSyncStatus } from '../../types';
import { holdsInlinePicture } from '../../inlinePicture';

/** What a job card shows and offers, derived from the job alone (plus the clock and settings). */

export const NO_PROMPT_TEXT = '未保存 Prompt';
export const NO_PROGRESS_TEXT = '—';
export const DEFAULT_SYNC_MESSAGE = '远程任务仍保留，可继续自动同步或仅查询一次。';
export const NEVER_SYNCED_TEXT = '尚未成功同步';
export const DEFAULT_NETWORK_WARNING = '当前 Tavik API 连接状态异常，该任务失败可能与网络或认证状态有关。';

/** The statuses the back end lets delete: everything but queued and running. */
export function isFinished(job: Pick<GenerationJob, 'status'>): boolean {
  return job.status !== 'queued' && job.status !== 'running';
}

/**
 * A video job the service still works on. A task id of blanks counts: the
 * store then refuses the status query with a readable message, which is
 * better than hiding the job's sync controls.
 */
export function isSynchronisable(job: Pick<GenerationJob, 'mode' | 'tavikTaskId' | 'status'>): boolean {
  const video = job.mode === 'text-to-video' || job.mode === 'image-to-video';
  const hasTask = typeof job.tavikTaskId === 'string' && job.tavikTaskId.length > 0;
  return video && hasTask && (job.status === 'queued' || job.status === 'running');
}

export function syncState(job: Pick<GenerationJob, 'syncStatus'>): VideoSyncStatus {
  return job.syncStatus ?? 'paused';
}

export function statusBadgeClass(status: string): string {
  if (status === 'succeeded') return 'success';
  if (status === 'failed' || status === 'cancelled') return 'danger';
  return 'muted';
}

export function promptText(job: Pick<GenerationJob, 'input'>): string {
  const prompt = job.input?.prompt;
  return typeof prompt === 'string' && prompt.length > 0 ? prompt : NO_PROMPT_TEXT;
}

export function hasPrompt(job: Pick<GenerationJob, 'input'>): boolean {
  const prompt = job.input?.prompt;
  return typeof prompt === 'string' && prompt.length > 0;
}

export function progressText(progress: number | null | undefined): string {
  return typeof progress === 'number' && Number.isFinite(progress) ? `${progress}%` : NO_PROGRESS_TEXT;
}

export function shortId(id: string): string {
  return id.slice(0, 8);
}

/** A time text as milliseconds; anything unreadable counts as `now`, so no countdown ever breaks. */
export function timeOr(text: string | null | undefined, now: number): number {
  if (!text) return now;
  const value = Date.parse(text);
  return Number.isNaN(value) ? now : value;
}

function firstNonEmpty(...values: (string | null | undefined)[]): string | null {
  for (const value of values) if (value) return value;
  return null;
}

/** Whole seconds until the next automatic status query; 0 once it is due. */
export function secondsToNextQuery(
  job: Pick<GenerationJob, 'lastSyncedAt' | 'syncStartedAt' | 'updatedAt'>,
  pollingIntervalSeconds: number,
  now: number,
): number {
  const base = timeOr(firstNonEmpty(job.lastSyncedAt, job.syncStartedAt, job.updatedAt), now);
  const due = base + pollingIntervalSeconds * 1000;
  return Math.max(0, Math.ceil((due - now) / 1000));
}

export function waitingText(createdAt: string | null | undefined, now: number): string {
  const waited = Math.max(0, now - timeOr(createdAt, now));
  const minutes = Math.floor(waited / 60_000);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours > 0) return `${hours} 小时 ${rest} 分钟`;
  if (rest > 0) return `${rest} 分钟`;
  return '不足 1 分钟';
}

export interface SyncBox {
  state: VideoSyncStatus;
  title: string;
  text: string;
  footer: string;
}

export function syncBox(
  job: GenerationJob,
  pollingIntervalSeconds: number,
  now: number,
  formatTime: (text: string) => string,
): SyncBox {
  const state = syncState(job);
  const title = state === 'auto-syncing' ? '自动同步中' : state === 'sync-error' ? '同步异常' : '自动同步已暂停';
  const text =
    state === 'auto-syncing'
      ? `每 ${pollingIntervalSeconds} 秒查询一次 · 约 ${secondsToNextQuery(job, pollingIntervalSeconds, now)} 秒后再次同步`
      : job.syncMessage || DEFAULT_SYNC_MESSAGE;
  const synced = job.lastSyncedAt ? `最后同步 ${formatTime(job.lastSyncedAt)}` : NEVER_SYNCED_TEXT;
  return { state, title, text, footer: `已等待 ${waitingText(job.createdAt, now)} · ${synced}` };
}

export type RetryKind = 'downloads' | 'regenerate';

/** The retry button of a job, or null when it has none. */
export function retryAction(
  job: Pick<GenerationJob, 'error' | 'status' | 'outputs'>,
): { kind: RetryKind; label: string } | null {
  const code = job.error?.code ?? null;
  if (code === 'download_failed' || job.outputs.some(holdsInlinePicture)) return { kind: 'downloads', label: '重试下载' };
  if (job.status !== 'failed' && job.status !== 'cancelled') return null;
  if (code === 'legacy_video_image_encoding') return { kind: 'regenerate', label: '使用修复后参数重新生成' };
  return { kind: 'regenerate', label: '重试' };
}

/** The warning under a job's error while the service connection looks unwell; empty otherwise. */
export function networkWarning(
  job: Pick<GenerationJob, 'error'>,
  status: NetworkStatus,
  recommendation: string | null,
): string {
  if (!job.error || status === 'stable' || status === 'checking') return '';
  return recommendation || DEFAULT_NETWORK_WARNING;
}
