import type { GalleryType, GenerationInput, GenerationOutputType } from '../../types';

/** Display texts of the gallery's cards and detail dialog. */

export const PROMPT_LIMIT = 200;
export const NOT_RECORDED = '未记录';
export const NOT_FILLED = '未填写';
export const NO_PROMPT_TEXT = '未保存 Prompt';
export const PROMPT_COPIED = 'Prompt 已复制。';
export const PROMPT_COPY_FAILED = '复制 Prompt 失败。';
export const NOT_DOWNLOADED = '未下载到本地';
// Worded as the job list words the same retry.
export const DOWNLOADS_RETRIED = '本地输出下载已重试。';

export function copyFailureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : PROMPT_COPY_FAILED;
}

export function hasText(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}

/** Whether a prompt is long enough to be folded (its length counted in UTF-16 code units). */
export function isLongPrompt(text: string): boolean {
  return text.length > PROMPT_LIMIT;
}

/**
 * The first `limit` code units of a text followed by "…". When the cut would
 * fall between the two halves of a surrogate pair, the whole character is
 * left out, so the shown text never ends in half a character.
 */
export function shortenPrompt(text: string, limit = PROMPT_LIMIT): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  const next = text.charCodeAt(end);
  if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end -= 1;
  return `${text.slice(0, end)}…`;
}

/** The prompt line of the dialog: folded, whole, or "未填写". */
export function promptDisplay(text: string | null | undefined, expanded: boolean): string {
  if (!hasText(text)) return NOT_FILLED;
  return expanded ? text : shortenPrompt(text);
}

export function outputKindLabel(type: GenerationOutputType | string): string {
  return type === 'image' ? '图片' : '视频';
}

export function workKindLabel(type: GenerationOutputType | string): string {
  return type === 'image' ? '图片作品' : '视频作品';
}

export function emptyHeading(type: GalleryType): string {
  return type === 'all' ? '暂无作品' : '没有符合筛选条件的作品';
}

export function recorded(value: unknown): string {
  if (value === null || value === undefined || value === '') return NOT_RECORDED;
  return String(value);
}

export function dimensions(input: Pick<GenerationInput, 'width' | 'height'>): string {
  const { width, height } = input;
  if (typeof width === 'number' && typeof height === 'number' && width !== 0 && height !== 0) {
    return `${width} × ${height}`;
  }
  return NOT_RECORDED;
}

function texts(values: readonly unknown[]): string[] {
  return values.filter(hasText);
}

export function remoteReferences(input: GenerationInput): string[] {
  return texts([input.imageUrl, ...(input.imageUrls ?? [])]);
}

export function localReferences(input: GenerationInput): string[] {
  return texts([input.localImagePath, ...(input.localImagePaths ?? [])]);
}

/** The metadata block's text, or null when the output has none. */
export function metadataText(metadata: unknown): string | null {
  if (metadata === null || metadata === undefined) return null;
  try {
    return JSON.stringify(metadata, null, 2) ?? String(metadata);
  } catch {
    return String(metadata);
  }
}
