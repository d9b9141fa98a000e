import { defineStore } from 'pinia';
import { ref } from 'vue';
import { errorMessage, galleryApi } from '../bridge';
import type { GalleryItem, GalleryType, GenerationJob } from '../types';
import { jobUpdatesSubscription } from './jobEvents';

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

  function onJobUpdated(job: GenerationJob) {
    if (job.status === 'succeeded') void loadItems(currentPage.value, currentType.value);
  }

  const initializeJobEvents = jobUpdatesSubscription(onJobUpdated);

  async function loadItems(page: number = currentPage.value, type: GalleryType = currentType.value): Promise<void> {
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
      if (sequence !== loadSequence) return;
      const last = lastGalleryPage(answer.total, pageSize);
      if (p > last) {
        handedOver = true;
        await loadItems(last, type);
        return;
      }
      items.value = answer.items;
      total.value = answer.total;
      imageCount.value = answer.imageCount;
      videoCount.value = answer.videoCount;
      currentPage.value = p;
      currentType.value = type;
    } catch (failure) {
      if (sequence === loadSequence) error.value = errorMessage(failure);
    } finally {
      if (!handedOver && sequence === loadSequence) loading.value = false;
    }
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
    onJobUpdated,
  };
});
