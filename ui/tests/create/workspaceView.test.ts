import { describe, expect, it } from 'vitest';
import { isTyping } from '../../src/create/workspaceView';

describe('whether the user is typing', () => {
  it.each([
    ['<input type="text">', true],
    ['<input type="url">', true],
    ['<input type="number">', true],
    ['<input>', true],
    ['<textarea></textarea>', true],
    ['<input type="checkbox">', false],
    ['<select><option>a</option></select>', false],
    ['<button type="button">b</button>', false],
  ])('%s: %s', (markup, expected) => {
    document.body.innerHTML = markup;
    expect(isTyping(document.body.firstElementChild)).toBe(expected);
  });

  it('nothing focused is no typing', () => {
    expect(isTyping(null)).toBe(false);
  });
});
