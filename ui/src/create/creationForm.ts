/**
 * The creation view's rules that need no screen: the four modes, the request
 * records each mode sends, the health texts, the toolbar summary and the
 * reference-image bookkeeping.
 */
import type { GenerationInput, GenerationMode, ImageGenerationInput, NetworkStatus, VideoGenerationInput } from '../types';

export const defaultCreativePrompt =
  'A cinematic wide shot of a quiet futuristic city at sunrise, soft light, highly detailed';

export const DEFAULT_IMAGE_MODEL = 'tavik-image-2.1-flash';
export const DEFAULT_VIDEO_MODEL = 'tavik-video-v2.0';
export const maxInputImages = 4;

export const CREATE_MODE_LABELS: Record<GenerationMode, string> = {
  'text-to-image': '文生图片',
  'image-to-image': '图生图片',
  'text-to-video': '文生视频',
  'image-to-video': '图生视频',
};

export function isImageMode(mode: GenerationMode): boolean {
  return mode === 'text-to-image' || mode === 'image-to-image';
}

export function isVideoMode(mode: GenerationMode): boolean {
  return !isImageMode(mode);
}

export function needsReferenceImage(mode: GenerationMode): boolean {
  return mode === 'image-to-image' || mode === 'image-to-video';
}

export interface ModeDraft {
  prompt: string;
  negativePrompt: string;
}

export function initialModeDrafts(): Record<GenerationMode, ModeDraft> {
  return {
    'text-to-image': { prompt: defaultCreativePrompt, negativePrompt: '' },
    'image-to-image': { prompt: '', negativePrompt: '' },
    'text-to-video': { prompt: defaultCreativePrompt, negativePrompt: '' },
    'image-to-video': { prompt: '', negativePrompt: '' },
  };
}

/** The form's values; numbers may hold the text of a field being typed in. */
export interface CreationForm {
  prompt: string;
  negativePrompt: string;
  imageUrl: string;
  imageModel: string;
  videoModel: string;
  size: string;
  width: number | string;
  height: number | string;
  numFrames: number | string;
  frameRate: number | string;
  seed: number | undefined;
}

export function initialForm(mode: GenerationMode): CreationForm {
  return {
    prompt: initialModeDrafts()[mode].prompt,
    negativePrompt: '',
    imageUrl: '',
    imageModel: DEFAULT_IMAGE_MODEL,
    videoModel: DEFAULT_VIDEO_MODEL,
    size: '1024x1024',
    width: 1152,
    height: 768,
    numFrames: 121,
    frameRate: 24,
    seed: undefined,
  };
}

export function referenceImageCount(allLocalImagePaths: readonly string[], imageUrl: string): number {
  if (allLocalImagePaths.length > 0) return allLocalImagePaths.length;
  return imageUrl.trim() ? 1 : 0;
}

/** The reference keys of a request: only the two reference modes send any. */
function referenceKeys(
  mode: GenerationMode,
  form: CreationForm,
  paths: readonly string[],
): { image?: string; localImagePath?: string; localImagePaths?: string[] } {
  if (!needsReferenceImage(mode)) return {};
  return {
    image: form.imageUrl,
    ...(paths.length > 0 ? { localImagePath: paths[0] } : {}),
    localImagePaths: [...paths],
  };
}

export function buildImageInput(
  mode: GenerationMode,
  form: CreationForm,
  paths: readonly string[],
): ImageGenerationInput {
  return {
    model: form.imageModel,
    prompt: form.prompt,
    size: form.size,
    ...referenceKeys(mode, form, paths),
    ...(form.negativePrompt !== '' ? { negativePrompt: form.negativePrompt } : {}),
    n: 1,
    ...(form.seed !== undefined ? { seed: form.seed } : {}),
  };
}

export function buildVideoInput(
  mode: GenerationMode,
  form: CreationForm,
  paths: readonly string[],
): VideoGenerationInput {
  return {
    model: form.videoModel,
    prompt: form.prompt,
    ...referenceKeys(mode, form, paths),
    ...(form.negativePrompt !== '' ? { negativePrompt: form.negativePrompt } : {}),
    width: form.width as number,
    height: form.height as number,
    numFrames: form.numFrames as number,
    frameRate: form.frameRate as number,
    ...(form.seed !== undefined ? { seed: form.seed } : {}),
  };
}

export const HEALTH_NO_KEY = '未配置 API Key，无法提交 Tavik API 生成任务。';
export const HEALTH_AUTH_FAILED = 'API Key 认证失败，请先在设置中重新保存有效 Key。';
export const HEALTH_UNREACHABLE = '当前无法连接 Tavik API，提交任务可能立即失败。';
export const HEALTH_UNSTABLE_VIDEO = '当前连接波动，视频任务创建和后续自动同步可能变慢或失败。';

export function healthWarning(hasApiKey: boolean, status: NetworkStatus, mode: GenerationMode): string {
  if (!hasApiKey) return HEALTH_NO_KEY;
  if (status === 'authFailed') return HEALTH_AUTH_FAILED;
  if (status === 'serviceUnavailable' || status === 'disconnected') return HEALTH_UNREACHABLE;
  if (isVideoMode(mode) && status === 'unstable') return HEALTH_UNSTABLE_VIDEO;
  return '';
}

export type HealthTone = 'good' | 'warn' | 'bad' | 'neutral';

export function healthTone(hasApiKey: boolean, status: NetworkStatus): HealthTone {
  if (!hasApiKey) return 'bad';
  if (['authFailed', 'serviceUnavailable', 'disconnected', 'checkFailed'].includes(status)) return 'bad';
  if (status === 'unstable') return 'warn';
  if (status === 'stable') return 'good';
  return 'neutral';
}

/** Statuses under which a submission asks before it goes on. */
export function needsSubmitConfirmation(status: NetworkStatus): boolean {
  return status === 'authFailed' || status === 'serviceUnavailable' || status === 'disconnected';
}

export function submitSummary(mode: GenerationMode, form: CreationForm, references: number): string {
  const model = isImageMode(mode) ? form.imageModel : form.videoModel;
  const shape = isImageMode(mode)
    ? form.size
    : `${form.width}×${form.height} · ${form.numFrames} 帧 · ${form.frameRate}fps`;
  return [
    CREATE_MODE_LABELS[mode],
    model || '未填写模型',
    shape,
    references > 0 ? `${references} 张参考图` : '无参考图',
  ].join(' / ');
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function limitMessage(): string {
  return `最多支持 ${maxInputImages} 张输入图片。`;
}

export function partialImportMessage(room: number): string {
  return `最多支持 ${maxInputImages} 张输入图片，已导入前 ${room} 张。`;
}

/** Said when a reference picture's card is deleted: its number, and how many pictures are left. */
export function referenceRemovedText(number: number, left: number): string {
  return `已删除参考图 ${number}，剩余 ${left} 张。`;
}

/** The local paths of a stored input, each once, the list before the single path. */
export function restoredPaths(input: GenerationInput): string[] {
  const seen = new Set<string>();
  const paths: string[] = [];
  for (const path of [...(input.localImagePaths ?? []), ...(input.localImagePath ? [input.localImagePath] : [])]) {
    if (!seen.has(path)) {
      seen.add(path);
      paths.push(path);
    }
  }
  return paths;
}

export const NEEDS_REFERENCE_MESSAGE = '图生模式需要选择本地图片或输入图片 URL。';
export const NO_API_KEY_MESSAGE = '请先在设置中保存 Tavik API Key。';
export const CONFIRM_QUESTION = '是否仍要继续提交？';
/** Store errors that name the frame cap are also shown as a banner. */
export const FRAME_CAP_MARKER = '当前分辨率';
