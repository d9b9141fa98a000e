import { isDesktopRuntime, windowApi } from '../../bridge';

/**
 * A press on a drag region moves the window; a double press toggles maximise.
 * Only the primary button counts, and outside the desktop client nothing
 * happens. `ownOnly` limits it to presses on the marked element itself (not
 * on a button inside it).
 */
export function dragWindow(event: MouseEvent, ownOnly = false): void {
  if (event.button !== 0 || !isDesktopRuntime()) return;
  if (ownOnly && event.target !== event.currentTarget) return;
  const action = event.detail >= 2 ? windowApi.toggleMaximize() : windowApi.startDragging();
  // A refused window command changes nothing the user could act on.
  action.catch(() => {});
}
