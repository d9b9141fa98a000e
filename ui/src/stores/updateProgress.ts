/** Pure rules of the update process: failure texts and download progress. */

export const UPDATE_NOT_CONFIGURED = '当前构建未配置更新通道。请使用带更新配置的正式安装包。';
export const UPDATE_TIMED_OUT = '连接更新服务器超时，请检查网络后重试。';
export const UPDATE_UNREACHABLE = '暂时无法连接更新服务器，请检查网络后重试。';
export const UPDATE_FAILED = '检查更新失败，请稍后重试。';

function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'object' && failure !== null) {
    const message = (failure as Record<string, unknown>).message;
    if (typeof message === 'string') return message;
  }
  return failure === null || failure === undefined ? '' : String(failure);
}

/** The text shown for a failed check, download, installation or restart. */
export function updateErrorText(failure: unknown): string {
  const message = failureText(failure);
  const lower = message.toLowerCase();
  const has = (...words: string[]) => words.some((word) => lower.includes(word));
  if (has('endpoint', 'pubkey', 'public key', 'updater configuration')) return UPDATE_NOT_CONFIGURED;
  if (has('timed out', 'timeout')) return UPDATE_TIMED_OUT;
  if (has('network', 'request', 'dns')) return UPDATE_UNREACHABLE;
  return message || UPDATE_FAILED;
}

/** Whole percent of the download (halves upwards, at most 100); null while the size is unknown. */
export function progressPercent(downloadedBytes: number, totalBytes: number | null): number | null {
  if (totalBytes === null || !(totalBytes > 0)) return null;
  return Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
}

/** What one download event does to the counters; `installing` for any event but the two counted ones. */
export type DownloadStep =
  | { kind: 'started'; totalBytes: number | null }
  | { kind: 'progress'; chunkLength: number }
  | { kind: 'installing' };

export function readDownloadEvent(payload: unknown): DownloadStep {
  const record = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const data = typeof record.data === 'object' && record.data !== null ? (record.data as Record<string, unknown>) : {};
  if (record.event === 'Started') {
    const length = data.contentLength;
    return { kind: 'started', totalBytes: typeof length === 'number' && Number.isFinite(length) ? length : null };
  }
  if (record.event === 'Progress') {
    const chunk = data.chunkLength;
    return { kind: 'progress', chunkLength: typeof chunk === 'number' && Number.isFinite(chunk) ? chunk : 0 };
  }
  return { kind: 'installing' };
}
