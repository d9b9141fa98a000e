import { defineStore } from 'pinia';
import { ref } from 'vue';
import { errorMessage, galleryApi } from '../bridge';
import type { GalleryItem, GalleryType, GenerationJob, GenerationOutput } from '../types';
import { jobUpdatesSubscription } from './jobEvents';
import { useJobsStore } from './jobs';

export const GALLERY_PAGE_SIZE = 12;

/** The last page for a total; an empty gallery still has page 1. */
export function lastGalleryPage(total: number, pageSize = GALLERY_PAGE_SIZE): number {
  return Math.max(1, Math.ceil(total / pageSize));
}

export const useGalleryStore = defineStore('gallery', () => {
  const items = ref<GalleryItem[]>([]);
  const total = ref(0);
  const imageCount = ref(0);
  const videoCount = ref(0);
  const currentPage = ref(1);
  const pageSize = GALLERY_PAGE_SIZE;
  const currentType = ref<GalleryType>('all');
  const loading = ref(false);
  const error = ref<string | null>(null);
  let loadSequence = 0;
  // A reload asked for while a load is under way, run once that load has ended.
  let refreshWanted = false;

  function onJobUpdated(job: GenerationJob) {
    if (job.status === 'succeeded') void refresh();
  }

  const initializeJobEvents = jobUpdatesSubscription(onJobUpdated);

  /**
   * Shows a page. The newest call wins: an older one that answers later
   * changes nothing. Resolves with true when this call's outcome (its page, or
   * its failure) is what the store now holds, false when a newer call took
   * over.
   */
  async function loadItems(page: number = currentPage.value, type: GalleryType = currentType.value): Promise<boolean> {
    const sequence = ++loadSequence;
    loading.value = true;
    error.value = null;
    let handedOver = false;
    try {
      await initializeJobEvents();
      const p = Math.max(1, Math.trunc(Number.isFinite(page) ? page : 1));
      const answer = await galleryApi.listItemsPage(
        pageSize,
        (p - 1) * pageSize,
        type === 'all' ? undefined : type,
      );
      if (sequence !== loadSequence) return false;
      const last = lastGalleryPage(answer.total, pageSize);
      if (p > last) {
        handedOver = true;
        return await loadItems(last, type);
      }
      items.value = answer.items;
      total.value = answer.total;
      imageCount.value = answer.imageCount;
      videoCount.value = answer.videoCount;
      currentPage.value = p;
      currentType.value = type;
      return true;
    } catch (failure) {
      if (sequence !== loadSequence) return false;
      error.value = errorMessage(failure);
      return true;
    } finally {
      if (!handedOver && sequence === loadSequence) {
        loading.value = false;
        if (refreshWanted) {
          refreshWanted = false;
          void loadItems(currentPage.value, currentType.value);
        }
      }
    }
  }

  /**
   * Reloads the page on show, for callers that did not choose a page (the
   * shell at start-up, its refresh button, a finished job). While a load is
   * under way the reload waits for it: started now, it would be the newest
   * call and replace the page that the view asked for with the one shown
   * before.
   */
  async function refresh(): Promise<void> {
    if (loading.value) {
      refreshWanted = true;
      return;
    }
    await loadItems(currentPage.value, currentType.value);
  }

  /**
   * Writes the files of the job a work belongs to, then reloads the page on
   * show so that its cards show the files. Answers the job as the retry
   * stored it, which tells whether every file was written.
   */
  async function retryDownloads(output: GenerationOutput): Promise<GenerationJob> {
    const job = await useJobsStore().retryDownloadsOf(output.jobId);
    await refresh();
    return job;
  }

  return {
    items,
    total,
    imageCount,
    videoCount,
    currentPage,
    pageSize,
    currentType,
    loading,
    error,
    initializeJobEvents,
    loadItems,
    refresh,
    retryDownloads,
    onJobUpdated,
  };
});
