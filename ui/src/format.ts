import type { GenerationMode, GenerationStatus } from './types';

/** Display texts shared by the jobs and gallery views. */

const MODE_LABELS: Record<GenerationMode, string> = {
  'text-to-image': '文生图片',
  'image-to-image': '图生图片',
  'text-to-video': '文生视频',
  'image-to-video': '图生视频',
};

const STATUS_LABELS: Record<GenerationStatus, string> = {
  draft: '草稿',
  queued: '排队中',
  running: '生成中',
  succeeded: '已完成',
  failed: '失败',
  cancelled: '已取消',
};

export function modeLabel(mode: string): string | undefined {
  return Object.hasOwn(MODE_LABELS, mode) ? MODE_LABELS[mode as GenerationMode] : undefined;
}

export function statusLabel(status: string): string | undefined {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status as GenerationStatus] : undefined;
}

export function formatDateTime(value: string | null | undefined): string {
  if (!value) return '';
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return value;
  return time.toLocaleString('zh-CN', { hour12: false });
}
