import type { GenerationOutput } from './types';

/**
 * A picture the service sent inline whose data the output still holds
 * without a file (it could not be written, or automatic download was off):
 * a retry of the downloads writes it, so every place that shows the output
 * offers one.
 */
export function holdsInlinePicture(output: GenerationOutput): boolean {
  if (typeof output.remoteUrl === 'string' && output.remoteUrl.trim() !== '') return false;
  if (typeof output.localPath === 'string' && output.localPath !== '') return false;
  const data = (output.metadata as { b64Json?: unknown } | null)?.b64Json;
  return typeof data === 'string' && data.trim() !== '';
}
