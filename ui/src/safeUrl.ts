/**
 * Remote addresses (from the service, a stored job or a file) become links or
 * media sources only when they are absolute http(s) URLs; anything else
 * ("javascript:", "file:", a relative path) is shown as plain text.
 */
export function parseHttpUrl(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (!text) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.href;
}

export function isHttpUrl(value: unknown): boolean {
  return parseHttpUrl(value) !== null;
}
