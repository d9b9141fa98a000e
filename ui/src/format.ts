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

// Stored times carry up to nine digits of fraction, which not every date
// parser takes; the digits beyond milliseconds are cut before parsing.
const STORED_TIME = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$/;

function parseTime(value: string): Date {
  const match = STORED_TIME.exec(value.trim());
  if (match) {
    const fraction = match[2] ? `.${match[2].slice(0, 3).padEnd(3, '0')}` : '';
    return new Date(`${match[1]}${fraction}${match[3]}`);
  }
  return new Date(value);
}

const DATE_TIME_FORMAT = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
});

/** A stored time as local date and time ("2026/01/05 14:03:09"); any other text unchanged. */
export function formatDateTime(value: string | null | undefined): string {
  if (!value) return '';
  const time = parseTime(value);
  if (Number.isNaN(time.getTime())) return value;
  return DATE_TIME_FORMAT.format(time);
}

/**
 * Where a page turn has taken the user, said once the page is shown: the
 * focus stays on the pressed button, so nothing else tells a screen reader
 * that the list below it changed.
 */
export function pagePositionText(page: number, pages: number): string {
  return `第 ${page} / ${pages} 页`;
}
