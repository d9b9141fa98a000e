// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { compareTimes, mayReplace } from '../src/stores/jobOrder';
import {
  galleryQuery,
  isApiKeyOnboarding,
  normalizeGalleryPage,
  normalizeGalleryType,
  normalizeJobStatus,
  normalizeMode,
} from '../src/routeQuery';

describe('query normalisation', () => {
  it.each([
    [normalizeMode, undefined, 'text-to-image'],
    [normalizeMode, 'image-to-video', 'image-to-video'],
    [normalizeMode, 'video', 'text-to-image'],
    [normalizeMode, ['text-to-video', 'x'], 'text-to-video'],
    [normalizeJobStatus, undefined, 'queued'],
    [normalizeJobStatus, 'all', 'all'],
    [normalizeJobStatus, 'draft', 'draft'],
    [normalizeJobStatus, 'done', 'queued'],
    [normalizeGalleryType, undefined, 'all'],
    [normalizeGalleryType, 'video', 'video'],
    [normalizeGalleryType, 'all', 'all'],
    [normalizeGalleryType, 'gif', 'all'],
    [normalizeGalleryPage, undefined, 1],
    [normalizeGalleryPage, '0', 1],
    [normalizeGalleryPage, 'abc', 1],
    [normalizeGalleryPage, '1.5', 1],
    [normalizeGalleryPage, '-2', 1],
    [normalizeGalleryPage, '7', 7],
    [isApiKeyOnboarding, 'api-key', true],
    [isApiKeyOnboarding, 'API-KEY', false],
    [isApiKeyOnboarding, null, false],
  ] as const)('%o(%j) -> %j', (normalize, value, expected) => {
    expect((normalize as (v: unknown) => unknown)(value)).toEqual(expected);
  });

  it.each([
    ['all', 1, {}],
    ['image', 1, { type: 'image' }],
    ['all', 3, { page: '3' }],
    ['video', 2, { type: 'video', page: '2' }],
  ] as const)('gallery %s page %i is written as %j', (type, page, query) => {
    expect(galleryQuery(type, page)).toEqual(query);
  });
});

describe('job copy order', () => {
  it.each([
    ['2026-12-13T10:00:00+00:00', '2026-12-13T10:00:00.000+00:00', 0],
    ['2026-12-13T10:00:00.5+00:00', '2026-12-13T10:00:00.45+00:00', 1],
    ['2026-12-13T10:00:00.000000001+00:00', '2026-12-13T10:00:00+00:00', 1],
    ['2026-12-13T09:00:00+00:00', '2026-12-13T10:00:00+01:00', 0],
    ['2026-12-13T09:00:00Z', '2026-12-13T09:00:01+00:00', -1],
    ['garbage', '2026-12-13T09:00:01+00:00', 0],
  ])('compareTimes(%s, %s) = %i', (a, b, expected) => {
    expect(compareTimes(a, b)).toBe(expected);
  });

  it.each([
    [null, { id: 'a', updatedAt: 't' }, true],
    [{ id: 'b', updatedAt: '2026-12-13T10:00:01+00:00' }, { id: 'a', updatedAt: '2026-12-13T10:00:00+00:00' }, true],
    [{ id: 'a', updatedAt: '2026-12-13T10:00:01+00:00' }, { id: 'a', updatedAt: '2026-12-13T10:00:00+00:00' }, false],
    [{ id: 'a', updatedAt: '2026-12-13T10:00:00+00:00' }, { id: 'a', updatedAt: '2026-12-13T10:00:00+00:00' }, true],
  ])('mayReplace(%j, %j) = %s', (current, incoming, expected) => {
    expect(mayReplace(current, incoming)).toBe(expected);
  });
});
