import type { NetworkStatus } from '../types';

/** Pure display rules of the network indicator, shared by the store and its component. */

export const STABILITY_LABELS: Record<NetworkStatus, string> = {
  unconfigured: '未配置 API Key',
  checking: '正在检测',
  stable: '连接良好',
  unstable: '连接波动',
  disconnected: 'API 断开',
  authFailed: '认证失败',
  serviceUnavailable: '服务不可达',
  checkFailed: '检测失败',
};

export const INDICATOR_CLASSES: Record<NetworkStatus, string> = {
  unconfigured: '',
  checking: 'checking',
  stable: 'stable',
  unstable: 'unstable',
  disconnected: 'disconnected',
  authFailed: 'disconnected',
  serviceUnavailable: 'disconnected',
  checkFailed: 'unstable',
};

const NO_LATENCY: readonly NetworkStatus[] = ['disconnected', 'authFailed', 'serviceUnavailable', 'checkFailed'];

export function stabilityLabel(status: NetworkStatus): string {
  return STABILITY_LABELS[status] ?? STABILITY_LABELS.unconfigured;
}

export function indicatorClass(status: NetworkStatus): string {
  return INDICATOR_CLASSES[status] ?? '';
}

/** The latency for the tooltip; null when there is none worth showing. */
export function displayLatency(latencyMs: number | null, status: NetworkStatus): string | null {
  if (latencyMs === null || NO_LATENCY.includes(status)) return null;
  if (latencyMs < 1) return '<1ms';
  return `${latencyMs}ms`;
}

/** A sample's bar height in pixels; a failed sample (-1) is 4px. */
export function sampleBarHeight(value: number): number {
  if (value < 0) return 4;
  return Math.max(4, Math.min(100, Math.floor(value / 25 + 0.5)));
}

export function sampleBarColor(value: number): string {
  if (value < 0) return 'var(--red)';
  if (value <= 300) return 'var(--green)';
  if (value <= 1000) return 'var(--amber)';
  return 'var(--red)';
}

export function scoreClass(score: number): 'good' | 'warn' | 'bad' {
  if (score >= 70) return 'good';
  if (score >= 40) return 'warn';
  return 'bad';
}

export function lastCheckText(lastCheckedAt: string | null, now: number): string {
  if (lastCheckedAt === null) return '尚未完成检测';
  const elapsed = now - Date.parse(lastCheckedAt);
  if (!Number.isFinite(elapsed) || elapsed < 0) return '刚刚检测';
  const seconds = Math.floor(elapsed / 1000);
  if (seconds < 10) return '刚刚检测';
  if (seconds < 60) return `${seconds} 秒前检测`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} 分钟前检测`;
  return `${Math.floor(minutes / 60)} 小时前检测`;
}
