import type { JobStatusFilter } from './routeQuery';
import type { GenerationMode, JobStats } from './types';

export type RailIcon = 'sparkle' | 'list' | 'picture' | 'gear' | 'info';

export interface NavigationItem {
  to: string;
  /** The path under which the link counts as active. */
  base: string;
  label: string;
  icon: RailIcon;
}

export const navigationItems: readonly NavigationItem[] = [
  { to: '/create', base: '/create', label: '创作', icon: 'sparkle' },
  { to: '/jobs?status=queued', base: '/jobs', label: '任务', icon: 'list' },
  { to: '/gallery', base: '/gallery', label: '作品', icon: 'picture' },
  { to: '/settings', base: '/settings', label: '设置', icon: 'gear' },
  { to: '/about', base: '/about', label: '关于', icon: 'info' },
];

export interface CreationModeEntry {
  id: GenerationMode;
  label: string;
  caption: string;
}

export const creationModes: readonly CreationModeEntry[] = [
  { id: 'text-to-image', label: '文生图片', caption: 'TEXT → IMAGE' },
  { id: 'image-to-image', label: '图生图片', caption: 'IMAGE → IMAGE' },
  { id: 'text-to-video', label: '文生视频', caption: 'TEXT → VIDEO' },
  { id: 'image-to-video', label: '图生视频', caption: 'IMAGE → VIDEO' },
];

export interface JobStatusFilterEntry {
  id: Exclude<JobStatusFilter, 'draft'>;
  label: string;
  count: keyof JobStats;
  danger?: boolean;
}

export const jobStatusFilters: readonly JobStatusFilterEntry[] = [
  { id: 'all', label: '全部任务', count: 'total' },
  { id: 'queued', label: '排队中', count: 'queued' },
  { id: 'running', label: '生成中', count: 'running' },
  { id: 'succeeded', label: '已完成', count: 'succeeded' },
  { id: 'failed', label: '失败', count: 'failed', danger: true },
  { id: 'cancelled', label: '已取消', count: 'cancelled' },
];

/** A link is active while the current path lies under its own. */
export function isUnder(path: string, base: string): boolean {
  return path === base || path.startsWith(`${base}/`);
}
