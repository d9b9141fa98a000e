import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TavikShell } from '../../src/bridge';
import { dragWindow } from '../../src/components/shell/dragRegion';

afterEach(() => {
  delete window.__TAVIK_SHELL__;
});

const region = document.createElement('div');
const child = document.createElement('span');
region.appendChild(child);

// A press as the region's handler sees it: target is what was pressed.
function press(button: number, detail: number, target: Element): MouseEvent {
  return { button, detail, target, currentTarget: region } as unknown as MouseEvent;
}

describe('dragWindow', () => {
  it.each([
    ['a single primary press starts dragging', press(0, 1, region), false, 'plugin:window|start_dragging'],
    ['a double press toggles maximise', press(0, 2, region), false, 'plugin:window|toggle_maximize'],
    ['a secondary press does nothing', press(2, 1, region), false, null],
    ['a press on a child of an own-only region does nothing', press(0, 1, child), true, null],
    ['a press on a child of the strip drags', press(0, 1, child), false, 'plugin:window|start_dragging'],
  ])('%s', async (_name, event, ownOnly, command) => {
    // A refused window command must not surface as an unhandled rejection.
    const invoke = vi.fn().mockRejectedValue('not granted');
    window.__TAVIK_SHELL__ = { invoke, listen: vi.fn() } as unknown as TavikShell;
    dragWindow(event, ownOnly);
    await Promise.resolve();
    if (command) expect(invoke).toHaveBeenCalledWith(command, { label: 'main' });
    else expect(invoke).not.toHaveBeenCalled();
  });

  it('does nothing outside the desktop client', () => {
    expect(() => dragWindow(press(0, 1, region))).not.toThrow();
  });
});
