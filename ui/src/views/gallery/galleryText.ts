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
export { DOWNLOADS_RETRIED } from '../../outputOutcome';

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

const BASE64_PREFIX = /^data:[^,]*;base64,/;
const BASE64_DIGITS = /^[A-Za-z0-9+/_-]*$/;
// How much of a long text's start and end is read to judge it.
const BASE64_SAMPLE = 65_536;

/** The digits of a base64 text from `start`, counted one by one; null for a text that is not base64. */
function countedDigits(text: string, start: number): number | null {
  let digits = 0;
  let padding = 0;
  for (let index = start; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    const digit =
      (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || (code >= 48 && code <= 57) ||
      code === 43 || code === 47 || code === 45 || code === 95;
    if (digit && padding === 0) digits += 1;
    else if (code === 61) padding += 1;
    else if (code !== 32 && code !== 9 && code !== 10 && code !== 13) return null;
  }
  return digits;
}

/**
 * How a picture's base64 text is shown in place of itself: laid out whole,
 * a picture of megabytes takes seconds to open and says nothing to read. The
 * size given is the picture's, in bytes, as its text decodes; it is computed
 * from the text's length without decoding it. A text that is no base64 at
 * all is given by its length in characters instead.
 *
 * Only the start and the end of a long unbroken text are read: reading the
 * whole of a picture of megabytes would make its detail open several times
 * slower than a small one's. The middle is taken as its ends show it (the
 * back end keeps such a text only once it has decoded it); a text whose
 * ends hold anything but base64 digits (lines, spaces) is counted whole.
 */
export function base64Summary(text: string): string {
  const start = BASE64_PREFIX.exec(text.slice(0, 256))?.[0].length ?? 0;
  let end = text.length;
  let padding = 0;
  while (padding < 2 && end - padding > start && text.charCodeAt(end - 1 - padding) === 61) padding += 1;
  end -= padding;
  let digits: number | null = end - start;
  const unbroken =
    BASE64_DIGITS.test(text.slice(start, Math.min(end, start + BASE64_SAMPLE))) &&
    BASE64_DIGITS.test(text.slice(Math.max(start, end - BASE64_SAMPLE), end));
  if (!unbroken) digits = countedDigits(text, start);
  if (digits === null) return `Base64 图片数据（${text.length} 个字符）`;
  return `Base64 图片数据（${Math.floor((digits * 6) / 8)} 字节）`;
}

/**
 * The metadata block's text, or null when the output has none. A picture
 * held inline is named by its size instead of laid out.
 */
export function metadataText(metadata: unknown): string | null {
  if (metadata === null || metadata === undefined) return null;
  let shown = metadata;
  if (typeof metadata === 'object' && !Array.isArray(metadata)) {
    const data = (metadata as { b64Json?: unknown }).b64Json;
    if (typeof data === 'string' && data !== '') shown = { ...metadata, b64Json: base64Summary(data) };
  }
  try {
    return JSON.stringify(shown, null, 2) ?? String(shown);
  } catch {
    return String(shown);
  }
}
