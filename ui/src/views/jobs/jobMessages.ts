import { statusLabel } from '../../format';
import type { BatchDeleteResult, GenerationJob } from '../../types';
import { isSynchronisable } from './jobCard';

/** The texts of the jobs view's confirmations and result lines. */

export const PROMPT_COPIED = 'Prompt 已复制。';
export const PROMPT_COPY_FAILED = '复制 Prompt 失败。';
export { DOWNLOADS_RETRIED } from '../../outputOutcome';
export const REGENERATE_CONFIRM = '重新生成会向 Tavik API 创建一个新任务，是否继续？';
export const REGENERATED = '已创建新的生成任务。';
export const PAUSED = '已暂停本地自动同步，远程任务不会被取消。';
export const DELETE_CONFIRM = '仅删除任务和作品库记录，本地图片或视频文件会保留。是否继续？';
export const DELETE_REFUSED = '任务不存在或仍在运行，无法删除。';
export const DELETED = '任务历史记录已删除，本地文件已保留。';

/** A copy failure shows the error's own text only when it is a script error. */
export function copyFailureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : PROMPT_COPY_FAILED;
}

function syncedAs(job: Pick<GenerationJob, 'status'>): string {
  return `任务状态已同步：${statusLabel(job.status) ?? job.status}。`;
}

export function statusQueryMessage(job: Pick<GenerationJob, 'status'>): string {
  if (job.status === 'succeeded') return '任务状态已同步，远程视频已生成完成。';
  if (job.status === 'failed') return '任务状态已同步，远程任务仍为失败状态。';
  return syncedAs(job);
}

export function resumeMessage(job: GenerationJob, autoSyncLimitMinutes: number): string {
  if (!isSynchronisable(job)) return syncedAs(job);
  const period =
    autoSyncLimitMinutes > 0
      ? `，并开启新的 ${autoSyncLimitMinutes} 分钟自动同步周期`
      : '，自动同步将持续直到任务完成';
  return `已立即同步${period}。`;
}

export function batchDeleteConfirm(count: number): string {
  return `将删除 ${count} 条任务和作品库记录，本地文件会保留。是否继续？`;
}

export function batchDeleted(result: BatchDeleteResult): string {
  return `已删除 ${result.deletedCount} 条记录，跳过 ${result.skippedCount} 条。`;
}

export function batchDeleteLabel(selected: number, running: boolean): string {
  return running ? '正在批量删除...' : `删除所选 (${selected})`;
}

/** Total pages of a list, at least 1. */
export function pageCount(total: number, pageSize: number): number {
  return Math.max(1, Math.ceil(total / pageSize));
}
