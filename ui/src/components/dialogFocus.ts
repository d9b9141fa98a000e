// Which elements of a dialog the Tab key can reach, in document order.

const CANDIDATES = [
  'a[href]',
  'button',
  'input:not([type="hidden"])',
  'select',
  'textarea',
  'audio[controls]',
  'video[controls]',
  '[tabindex]',
  '[contenteditable="true"]',
].join(', ');

/**
 * Whether the element is drawn: neither it nor an ancestor is hidden. Read
 * from the computed style rather than from the layout, so that a page
 * without layout (a test's document) answers the same way.
 */
export function isShown(element: HTMLElement): boolean {
  if (getComputedStyle(element).visibility === 'hidden') return false;
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    if (node.hidden || getComputedStyle(node).display === 'none') return false;
  }
  return true;
}

function isDisabled(element: HTMLElement): boolean {
  return 'disabled' in element && (element as HTMLButtonElement).disabled === true;
}

/** The elements inside `root` that Tab stops at (not `root` itself). */
export function tabbableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (element) =>
      element.tabIndex >= 0 && !isDisabled(element) && !element.closest('[inert]') && isShown(element),
  );
}
