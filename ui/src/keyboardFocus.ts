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

export interface FocusPlace {
  /**
   * When the focus has dropped to the page (or always, with `always`), gives
   * it back to the control that held it, or, when that is gone, to the
   * nearest control that remains: the one now following the controls that
   * stood before it, in the closest part of the page that has one, else the
   * last of those before it. Answers whether a control took the focus.
   */
  restore(always?: boolean): boolean;
}

function isHeld(): boolean {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body && active.isConnected && !isDisabled(active);
}

/**
 * Notes where the keyboard focus is now, so that it can be handed on when
 * the control holding it goes away (a button that an answer removes, a card
 * that moved to another page): left to itself the focus falls to the page,
 * and the next Tab starts again at the title bar. Only controls inside
 * `within` (by default the part of the page holding the focus: its view,
 * dialog or the shell) are candidates, so that a view left meanwhile hands
 * nothing into the next one.
 */
export function focusPlace(within?: HTMLElement | null): FocusPlace {
  const held = document.activeElement;
  if (!(held instanceof HTMLElement) || held === document.body) return { restore: () => false };
  const bound = within ?? held.closest<HTMLElement>('[data-modal-layer], .global-alert, section.page') ?? document.body;
  const before = tabbableIn(document.body);
  const index = before.indexOf(held);
  const earlier = index >= 0 ? before.slice(0, index) : [];
  const parts: HTMLElement[] = [];
  for (let node = held.parentElement; node && bound.contains(node); node = node.parentElement) parts.push(node);
  return {
    restore(always = false) {
      if (!always && isHeld()) return false;
      if (held.isConnected && tabbableIn(document.body).includes(held)) {
        held.focus({ preventScroll: true });
        return document.activeElement === held;
      }
      // The first control after those that stood before it, in the closest
      // part that has one; else the last of those before it.
      const remaining = parts.filter((part) => part.isConnected);
      const previousIn = (now: HTMLElement[]) => [...earlier].reverse().find((element) => now.includes(element));
      const take = (target: HTMLElement | undefined) => {
        target?.focus({ preventScroll: true });
        return target !== undefined && document.activeElement === target;
      };
      for (const part of remaining) {
        const now = tabbableIn(part);
        const previous = previousIn(now);
        const next = previous
          ? now.find((element) => previous.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING)
          : now[0];
        if (take(next)) return true;
      }
      for (const part of remaining) {
        if (take(previousIn(tabbableIn(part)))) return true;
      }
      return false;
    },
  };
}
