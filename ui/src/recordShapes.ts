import { anything, list, nullable, number, oneOf, record, text, type Shape } from './answerShape';
import {
  GENERATION_MODES,
  GENERATION_OUTPUT_TYPES,
  GENERATION_STATUSES,
  VIDEO_SYNC_STATUSES,
  type GalleryItem,
  type GalleryPage,
  type GenerationError,
  type GenerationInput,
  type GenerationJob,
  type GenerationOutput,
  type JobsPage,
} from './types';

// The records the interface shows in lists and acts upon: a job, and the
// pages of jobs and of the gallery.

const nullableText = nullable(text);
const nullableNumber = nullable(number);

export const generationInputShape: Shape<GenerationInput> = record<GenerationInput>({
  prompt: text,
  negativePrompt: nullableText,
  imageUrl: nullableText,
  imageUrls: list(text),
  localImagePath: nullableText,
  localImagePaths: list(text),
  size: nullableText,
  width: nullableNumber,
  height: nullableNumber,
  numFrames: nullableNumber,
  frameRate: nullableNumber,
  seed: nullableNumber,
});

export const generationOutputShape: Shape<GenerationOutput> = record<GenerationOutput>({
  id: text,
  jobId: text,
  outputType: oneOf(GENERATION_OUTPUT_TYPES),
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
  provider: text,
  model: text,
  input: generationInputShape,
  tavikTaskId: nullable(text),
  status: oneOf(GENERATION_STATUSES),
  syncStatus: nullable(oneOf(VIDEO_SYNC_STATUSES)),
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
