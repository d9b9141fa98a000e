/** How an output's file is typed and which remote address may be shown. */
import { parseHttpUrl } from '../safeUrl';
import type { GenerationOutputType } from '../types';

const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
};

/** The type of a downloaded file by the text after the last "." of its path. */
export function outputMimeType(path: string, type: GenerationOutputType): string {
  const dot = path.lastIndexOf('.');
  const extension = dot >= 0 ? path.slice(dot + 1).toLowerCase() : '';
  if (Object.hasOwn(MIME_BY_EXTENSION, extension)) return MIME_BY_EXTENSION[extension];
  return type === 'image' ? 'image/png' : 'video/mp4';
}

export function isSet(value: string | null | undefined): value is string {
  return typeof value === 'string' && value !== '';
}

/**
 * The remote address as a link or media source: only an absolute http(s)
 * URL. Anything else (a "javascript:" address, a relative path) is never
 * handed to the page, so the preview shows that nothing can be previewed.
 */
export function safeRemoteUrl(value: string | null | undefined): string {
  return parseHttpUrl(value) ?? '';
}
