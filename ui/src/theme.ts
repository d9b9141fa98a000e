import { pageStorage } from './pageStorage';

export type Theme = 'dark' | 'light';

/** Also read by the inline script of index.html; keep the two in step. */
export const THEME_STORAGE_KEY = 'tavik-oculo-theme';

/** Only an exact "light" selects the light theme; dark is the default. */
export function readStoredTheme(storage: Pick<Storage, 'getItem'> | undefined = pageStorage()): Theme {
  try {
    return storage?.getItem(THEME_STORAGE_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(
  theme: Theme,
  root: HTMLElement = document.documentElement,
  storage: Pick<Storage, 'setItem'> | undefined = pageStorage(),
): void {
  root.setAttribute('data-theme', theme);
  try {
    storage?.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // A storage that refuses writes (quota, privacy mode) only costs the
    // choice at the next start.
  }
}

export function otherTheme(theme: Theme): Theme {
  return theme === 'dark' ? 'light' : 'dark';
}
