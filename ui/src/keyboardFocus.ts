// Keyboard focus: which elements of a part of the page the Tab key can reach,
// in document order, and where the focus goes when the element that held it
// goes away.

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

/**
 * Whether a key press is Tab, with or without Shift. The desktop window's
 * engine names Shift+Tab (the system's "left tab" key symbol) "Unidentified";
 * its physical key is still Tab.
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

/**
 * Gives the keyboard focus to `target` when the page has lost it: the focused
 * control went away (a deleted card) or was disabled, and the focus fell back
 * to the document body, from where the next Tab would start again at the top
 * of the window. Focus that the user has put somewhere else meanwhile stays
 * where it is. Answers whether `target` took the focus.
 */
export function focusIfDropped(target: HTMLElement | null | undefined, options?: FocusOptions): boolean {
  const active = document.activeElement;
  // A control disabled under the focus still holds it until the engine next
  // draws, and then lets it fall to the body: it counts as dropped already.
  const held = active instanceof HTMLElement && active !== document.body && active.isConnected && !isDisabled(active);
  if (held) return false;
  if (!target?.isConnected) return false;
  target.focus(options);
  return document.activeElement === target;
}
