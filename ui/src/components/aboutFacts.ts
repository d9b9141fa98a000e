/** The fixed facts of the about view. */

export const FALLBACK_PRODUCT_NAME = 'Tavik Oculo';
export const FALLBACK_VERSION = '0.1.1';

export const SOFTWARE_FACTS: readonly { term: string; value: string }[] = [
  { term: '产品名称', value: 'Tavik Oculo 澄影' },
  { term: '项目名称', value: 'tavik-oculo-client' },
  { term: '桌面框架', value: 'GTK 3 · WebKitGTK 4.1 · Vue 3' },
  { term: '生成服务', value: 'Tavik AI API' },
  { term: '应用标识', value: 'com.tavik.oculo' },
];

/**
 * Each value as the words, joined by a space, that a narrow column may wrap
 * between and never inside: an address or an hour cut in two reads as
 * something else.
 */
export const CONTACT_LINES: readonly { term: string; words: readonly string[] }[] = [
  { term: '产品支持', words: ['support@tavik-oculo.example'] },
  { term: '合作洽谈', words: ['studio@tavik-oculo.example'] },
  { term: '工作时间', words: ['周一至周五', '09:30–18:30（UTC+8）'] },
];

/** A value from the application information, or the fallback while it is missing or empty. */
export function orFallback(value: string | null | undefined, fallback: string): string {
  return value ? value : fallback;
}
