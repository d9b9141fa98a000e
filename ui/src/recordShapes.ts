import { anything, list, nullable, number, oneOf, optional, record, text, type Shape } from './answerShape';
import {
  GENERATION_MODES,
  GENERATION_STATUSES,
  type GalleryItem,
  type GalleryPage,
  type GenerationError,
  type GenerationInput,
  type GenerationJob,
  type GenerationOutput,
  type GenerationOutputType,
  type JobsPage,
  type VideoSyncStatus,
} from './types';

// The records the interface shows in lists and acts upon: a job, and the
// pages of jobs and of the gallery.

const OUTPUT_TYPES: readonly GenerationOutputType[] = ['image', 'video'];
const SYNC_STATUSES: readonly VideoSyncStatus[] = ['auto-syncing', 'paused', 'sync-error'];

const optionalText = optional(nullable(text));
const optionalNumber = optional(nullable(number));

export const generationInputShape: Shape<GenerationInput> = record<GenerationInput>({
  prompt: text,
  negativePrompt: optionalText,
  imageUrl: optionalText,
  imageUrls: optional(list(text)),
  localImagePath: optionalText,
  localImagePaths: optional(list(text)),
  size: optionalText,
  width: optionalNumber,
  height: optionalNumber,
  numFrames: optionalNumber,
  frameRate: optionalNumber,
  seed: optionalNumber,
});

export const generationOutputShape: Shape<GenerationOutput> = record<GenerationOutput>({
  id: text,
  jobId: text,
  outputType: oneOf(OUTPUT_TYPES),
  remoteUrl: nullable(text),
  localPath: nullable(text),
  thumbnailPath: nullable(text),
  metadata: anything,
  createdAt: text,
});

const generationErrorShape: Shape<GenerationError> = record<GenerationError>({
  code: nullable(text),
  message: text,
  detail: anything,
});

export const generationJobShape: Shape<GenerationJob> = record<GenerationJob>({
  id: text,
  mode: oneOf(GENERATION_MODES),
  provider: optional(text),
  model: text,
  input: generationInputShape,
  tavikTaskId: nullable(text),
  status: oneOf(GENERATION_STATUSES),
  syncStatus: nullable(oneOf(SYNC_STATUSES)),
  syncStartedAt: nullable(text),
  lastSyncedAt: nullable(text),
  syncMessage: nullable(text),
  progress: nullable(number),
  outputs: list(generationOutputShape),
  error: nullable(generationErrorShape),
  rawResponse: anything,
  createdAt: text,
  updatedAt: text,
});

export const jobsPageShape: Shape<JobsPage> = record<JobsPage>({
  items: list(generationJobShape),
  total: number,
  limit: number,
  offset: number,
});

const galleryItemShape: Shape<GalleryItem> = record<GalleryItem>({
  output: generationOutputShape,
  mode: oneOf(GENERATION_MODES),
  model: text,
  input: generationInputShape,
  jobCreatedAt: text,
});

export const galleryPageShape: Shape<GalleryPage> = record<GalleryPage>({
  items: list(galleryItemShape),
  total: number,
  imageCount: number,
  videoCount: number,
});
