import { flushPromises } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { lastGalleryPage, useGalleryStore } from '../../src/stores/gallery';
import { installFakeShell, makeJob } from '../support/fakeShell';

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

function answer(total: number) {
  return { items: [], total, imageCount: total, videoCount: 0 };
}

describe('gallery loads', () => {
  it.each([
    [0, 1],
    [12, 1],
    [13, 2],
    [25, 3],
  ])('the last page of %i items is %i', (total, last) => {
    expect(lastGalleryPage(total)).toBe(last);
  });

  it.each([
    ['page 5 of 13 items ends on page 2', 5, 13, 2, [48, 12]],
    ['a load of an empty gallery shows page 1', 3, 0, 1, [24, 0]],
    ['page 0 counts as page 1', 0, 13, 1, [0]],
    ['a fraction is cut off', 2.7, 13, 2, [12]],
  ])('%s', async (_name, requested, total, shown, offsets) => {
    const shell = installFakeShell({ list_gallery_items_page: () => answer(total) });
    const store = useGalleryStore();
    await store.loadItems(requested, 'all');
    expect(store.currentPage).toBe(shown);
    expect(store.loading).toBe(false);
    expect(shell.invoke.mock.calls.map((call) => (call[1] as { offset: number }).offset)).toEqual(offsets);
  });

  it('sends outputType only for one type', async () => {
    const shell = installFakeShell({ list_gallery_items_page: () => answer(1) });
    const store = useGalleryStore();
    await store.loadItems(1, 'all');
    await store.loadItems(1, 'video');
    expect(shell.invoke.mock.calls.map((call) => call[1])).toEqual([
      { limit: 12, offset: 0 },
      { limit: 12, offset: 0, outputType: 'video' },
    ]);
    expect(store.currentType).toBe('video');
  });

  it('only the newest load is shown', async () => {
    const shell = installFakeShell();
    const store = useGalleryStore();
    const first = store.loadItems(1, 'image');
    const second = store.loadItems(1, 'video');
    await flushPromises();
    shell.take('list_gallery_items_page').resolve({ ...answer(5), imageCount: 5 });
    await first;
    expect(store.loading).toBe(true);
    shell.take('list_gallery_items_page').resolve({ items: [], total: 2, imageCount: 5, videoCount: 2 });
    await second;
    expect(store.total).toBe(2);
    expect(store.currentType).toBe('video');
    expect(store.loading).toBe(false);
  });

  it('a reload asked for during a load never replaces it: it runs once that load has ended, on the page shown', async () => {
    const shell = installFakeShell();
    const store = useGalleryStore();
    const asked = store.loadItems(4, 'video');
    await flushPromises();
    await store.refresh();
    await store.refresh();
    await flushPromises();
    expect(shell.pending('list_gallery_items_page')).toBe(1);
    shell.take('list_gallery_items_page').resolve({ items: [], total: 60, imageCount: 0, videoCount: 60 });
    expect(await asked).toBe(true);
    expect(store.currentPage).toBe(4);
    expect(store.currentType).toBe('video');
    await flushPromises();
    // Two reloads asked for while it ran make one, of that same page.
    const reload = shell.take('list_gallery_items_page');
    expect(reload.args).toEqual({ limit: 12, offset: 36, outputType: 'video' });
    reload.resolve({ items: [], total: 61, imageCount: 0, videoCount: 61 });
    await flushPromises();
    expect(store.total).toBe(61);
    expect(store.currentPage).toBe(4);
    expect(store.loading).toBe(false);
    expect(shell.pending('list_gallery_items_page')).toBe(0);
  });

  it('a load answers whether its outcome is the one shown', async () => {
    const shell = installFakeShell();
    const store = useGalleryStore();
    const older = store.loadItems(2, 'all');
    const newer = store.loadItems(3, 'all');
    await flushPromises();
    shell.take('list_gallery_items_page').resolve(answer(60));
    shell.take('list_gallery_items_page').reject({ code: 'database_error', message: 'locked', detail: null });
    expect(await older).toBe(false);
    expect(await newer).toBe(true);
    expect(store.error).toBe('locked');
  });

  it.each([
    ['running', 0],
    ['succeeded', 1],
  ])('an update with status %s reloads the page %i times', async (status, reloads) => {
    const shell = installFakeShell({ list_gallery_items_page: () => answer(3) });
    const store = useGalleryStore();
    await store.loadItems(1, 'all');
    shell.emit('generation://job-updated', makeJob({ status: status as 'running' }));
    await flushPromises();
    expect(shell.invoke).toHaveBeenCalledTimes(1 + reloads);
  });
});
