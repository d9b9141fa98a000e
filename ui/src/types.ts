/** The JSON records that travel between the back end and the interface. */

export type GenerationMode = 'text-to-image' | 'image-to-image' | 'text-to-video' | 'image-to-video';
export type GenerationStatus = 'draft' | 'queued' | 'running' | 'succeeded' | 'failed' | 'cancelled';
export type VideoSyncStatus = 'auto-syncing' | 'paused' | 'sync-error';
export type GenerationOutputType = 'image' | 'video';
export type GalleryOutputType = GenerationOutputType;
export type GalleryType = 'all' | GenerationOutputType;

export const GENERATION_MODES: readonly GenerationMode[] = [
  'text-to-image',
  'image-to-image',
  'text-to-video',
  'image-to-video',
];
export const GENERATION_STATUSES: readonly GenerationStatus[] = [
  'draft',
  'queued',
  'running',
  'succeeded',
  'failed',
  'cancelled',
];
export const TERMINAL_STATUSES: readonly GenerationStatus[] = ['succeeded', 'failed', 'cancelled'];

export interface GenerationInput {
  prompt: string;
  negativePrompt?: string | null;
  imageUrl?: string | null;
  imageUrls?: string[];
  localImagePath?: string | null;
  localImagePaths?: string[];
  size?: string | null;
  width?: number | null;
  height?: number | null;
  numFrames?: number | null;
  frameRate?: number | null;
  seed?: number | null;
}

export interface GenerationOutput {
  id: string;
  jobId: string;
  outputType: GenerationOutputType;
  remoteUrl: string | null;
  localPath: string | null;
  thumbnailPath: string | null;
  metadata: unknown;
  createdAt: string;
}

export interface GenerationError {
  code: string | null;
  message: string;
  detail: unknown;
}

export interface GenerationJob {
  id: string;
  mode: GenerationMode;
  provider?: string;
  model: string;
  input: GenerationInput;
  tavikTaskId: string | null;
  status: GenerationStatus;
  syncStatus: VideoSyncStatus | null;
  syncStartedAt: string | null;
  lastSyncedAt: string | null;
  syncMessage: string | null;
  progress: number | null;
  outputs: GenerationOutput[];
  error: GenerationError | null;
  rawResponse: unknown;
  createdAt: string;
  updatedAt: string;
}

export interface ImageGenerationInput {
  model: string;
  prompt: string;
  size?: string;
  image?: string;
  localImagePath?: string;
  images?: string[];
  localImagePaths?: string[];
  negativePrompt?: string;
  n?: number;
  seed?: number;
}

export interface VideoGenerationInput {
  model: string;
  prompt: string;
  image?: string;
  localImagePath?: string;
  images?: string[];
  localImagePaths?: string[];
  negativePrompt?: string;
  width?: number;
  height?: number;
  numFrames?: number;
  frameRate?: number;
  seed?: number;
}

export interface InputAsset {
  id: string;
  originalName: string;
  localPath: string;
  mimeType: string;
  sizeBytes: number;
  createdAt: string;
}

export interface JobsPage {
  items: GenerationJob[];
  total: number;
  limit: number;
  offset: number;
}

export interface JobStats {
  total: number;
  draft: number;
  queued: number;
  running: number;
  succeeded: number;
  failed: number;
  cancelled: number;
}

export interface DeleteJobResult {
  deleted: boolean;
}

export interface BatchDeleteResult {
  deletedCount: number;
  skippedCount: number;
}

export interface StopPollingResult {
  stopped: boolean;
}

export interface GalleryItem {
  output: GenerationOutput;
  mode: GenerationMode;
  model: string;
  input: GenerationInput;
  jobCreatedAt: string;
}

export interface GalleryPage {
  items: GalleryItem[];
  total: number;
  imageCount: number;
  videoCount: number;
}

export interface AppInfo {
  name: string;
  version: string;
  apiBaseUrl: string;
}

export interface PublicSettings {
  apiBaseUrl: string;
  hasApiKey: boolean;
  apiKeyHint?: string | null;
  defaultImageModel: string;
  defaultVideoModel: string;
  outputDir: string;
  effectiveOutputDir: string;
  pollingIntervalSeconds: number;
  autoSyncLimitMinutes: number;
  videoTaskCreateTimeoutSeconds: number;
  autoDownload: boolean;
  saveRawParams: boolean;
}

export interface SaveSettingsInput {
  apiBaseUrl: string;
  apiKey?: string;
  defaultImageModel: string;
  defaultVideoModel: string;
  outputDir: string;
  pollingIntervalSeconds: number;
  autoSyncLimitMinutes: number;
  videoTaskCreateTimeoutSeconds: number;
  autoDownload: boolean;
  saveRawParams: boolean;
}

export interface TestConnectionInput {
  apiBaseUrl: string;
  apiKey?: string;
}

export interface TestConnectionResult {
  reachable: boolean;
  authenticated: boolean | null;
  statusCode: number | null;
  checkedUrl: string;
  message: string;
}

export type NetworkStatus =
  | 'unconfigured'
  | 'checking'
  | 'stable'
  | 'unstable'
  | 'disconnected'
  | 'authFailed'
  | 'serviceUnavailable'
  | 'checkFailed';

export interface NetworkSample {
  latencyMs: number;
  success: boolean;
}

export interface EndpointCheck {
  name: string;
  method: string;
  url: string;
  success: boolean;
  latencyMs: number | null;
  statusCode: number | null;
  errorCategory: string | null;
  errorMessage: string | null;
}

export interface NetworkHealth {
  status: NetworkStatus;
  latencyMs: number | null;
  avgLatencyMs: number | null;
  stabilityScore: number;
  samples: NetworkSample[];
  isActive: boolean;
  lastCheckedAt: string | null;
  lastError: string | null;
  errorCategory: string | null;
  statusCode: number | null;
  checkedUrl: string | null;
  videoEndpoint: EndpointCheck | null;
  recommendation: string | null;
}
