/**
 * What of the creation view the user sees: the workspace scrolls, and the
 * submit toolbar, fixed to the window, covers the workspace's bottom edge,
 * so what lies under the toolbar counts as out of view.
 */

/** Whether `element` lies wholly between the workspace's top and the toolbar's top (or the workspace's bottom). */
export function isInWorkspaceView(element: HTMLElement): boolean {
  const area = element.closest<HTMLElement>('.workspace');
  if (!area) return true;
  const view = area.getBoundingClientRect();
  const toolbarTop = document.querySelector('.create-toolbar')?.getBoundingClientRect().top ?? view.bottom;
  const box = element.getBoundingClientRect();
  return box.top >= view.top && box.bottom <= Math.min(view.bottom, toolbarTop);
}

/** Scrolls the workspace so that `element` is seen, unless it is already. */
export function revealInWorkspace(element: HTMLElement | null | undefined, block: ScrollLogicalPosition): void {
  if (!element || isInWorkspaceView(element)) return;
  element.scrollIntoView?.({ block });
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);

/**
 * Whether the user is typing: the focus is in a field that takes text. The
 * page must not move under the caret then.
 */
export function isTyping(active: Element | null = document.activeElement): boolean {
  if (active instanceof HTMLTextAreaElement) return true;
  if (active instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(active.type);
  return active instanceof HTMLElement && active.isContentEditable === true;
}
