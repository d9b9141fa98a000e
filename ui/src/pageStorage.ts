/**
 * The page's local storage, or undefined where there is none or reading it
 * throws (storage disabled, a document without access): what the interface
 * keeps there is a convenience that it does without.
 */
export function pageStorage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}
