import type { LocationQueryValue } from 'vue-router';
import { GENERATION_MODES, GENERATION_STATUSES, type GalleryType, type GenerationMode, type GenerationStatus } from './types';

/** Each view's reading of its query parameter: anything unexpected falls back to the default. */

type QueryValue = LocationQueryValue | LocationQueryValue[] | undefined;

function single(value: QueryValue): string | null {
  const first = Array.isArray(value) ? value[0] : value;
  return typeof first === 'string' ? first : null;
}

export function normalizeMode(value: QueryValue): GenerationMode {
  const text = single(value);
  return GENERATION_MODES.includes(text as GenerationMode) ? (text as GenerationMode) : 'text-to-image';
}

export type JobStatusFilter = 'all' | GenerationStatus;

export function normalizeJobStatus(value: QueryValue): JobStatusFilter {
  const text = single(value);
  if (text === 'all') return 'all';
  return GENERATION_STATUSES.includes(text as GenerationStatus) ? (text as GenerationStatus) : 'queued';
}

/** The jobs store's filter for a status filter: "all" is no filter. */
export function statusFilterToStore(filter: JobStatusFilter): GenerationStatus | null {
  return filter === 'all' ? null : filter;
}

export function normalizeGalleryType(value: QueryValue): GalleryType {
  const text = single(value);
  return text === 'image' || text === 'video' ? text : 'all';
}

export function normalizeGalleryPage(value: QueryValue): number {
  const text = single(value);
  if (text === null || !/^\d+$/.test(text)) return 1;
  const page = Number(text);
  return Number.isSafeInteger(page) && page >= 1 ? page : 1;
}

/** The gallery's address for a type and page; "all" and page 1 are written as no parameter. */
export function galleryQuery(type: GalleryType, page: number): Record<string, string> {
  const query: Record<string, string> = {};
  if (type !== 'all') query.type = type;
  if (page > 1) query.page = String(page);
  return query;
}

export const ONBOARDING_API_KEY = 'api-key';

export function isApiKeyOnboarding(value: QueryValue): boolean {
  return single(value) === ONBOARDING_API_KEY;
}
