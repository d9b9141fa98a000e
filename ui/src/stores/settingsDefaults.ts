import type { PublicSettings } from '../types';

/** The service's built-in API address, the same default as the settings file's. */
export const DEFAULT_API_BASE_URL = 'https://api.tavikai.example/v1';
export const DEFAULT_IMAGE_MODEL = 'tavik-image-2.1-flash';
export const DEFAULT_VIDEO_MODEL = 'tavik-video-v2.0';

/** What the settings store holds until get_settings first answers. */
export function defaultPublicSettings(): PublicSettings {
  return {
    apiBaseUrl: DEFAULT_API_BASE_URL,
    hasApiKey: false,
    apiKeyHint: null,
    defaultImageModel: DEFAULT_IMAGE_MODEL,
    defaultVideoModel: DEFAULT_VIDEO_MODEL,
    outputDir: '',
    effectiveOutputDir: '',
    pollingIntervalSeconds: 30,
    autoSyncLimitMinutes: 0,
    videoTaskCreateTimeoutSeconds: 600,
    autoDownload: true,
    saveRawParams: true,
  };
}

export function apiKeyStatusLabel(settings: Pick<PublicSettings, 'hasApiKey' | 'apiKeyHint'>): string {
  if (!settings.hasApiKey) return '未保存 API Key';
  return settings.apiKeyHint ? `已保存 ${settings.apiKeyHint}` : '已保存 API Key';
}
