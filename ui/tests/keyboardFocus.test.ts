import { afterEach, describe, expect, it } from 'vitest';
import { focusIfDropped, tabbableIn } from '../src/keyboardFocus';

afterEach(() => {
  document.body.innerHTML = '';
});

function page() {
  document.body.innerHTML = `
    <button id="card-action">删除记录</button>
    <article id="next-card" tabindex="-1"><button id="inner">复制 Prompt</button></article>
    <button id="elsewhere">其他</button>
    <button id="held" aria-disabled="true">正在提交...</button>
    <button id="disabled" disabled>禁用</button>`;
  const byId = (id: string) => document.getElementById(id) as HTMLElement;
  return { byId };
}

describe('focusIfDropped', () => {
  it('hands the focus on when the focused control went away', () => {
    const { byId } = page();
    byId('card-action').focus();
    byId('card-action').remove();
    expect(document.activeElement).toBe(document.body);
    expect(focusIfDropped(byId('next-card'))).toBe(true);
    expect(document.activeElement).toBe(byId('next-card'));
  });

  it('hands the focus on from a control disabled under it, before the engine lets it fall', () => {
    const { byId } = page();
    const button = byId('elsewhere') as HTMLButtonElement;
    button.focus();
    button.disabled = true;
    expect(focusIfDropped(byId('next-card'), { preventScroll: true })).toBe(true);
    expect(document.activeElement).toBe(byId('next-card'));
  });

  it('leaves a focus the user put somewhere else meanwhile, held (aria-disabled) controls included', () => {
    const { byId } = page();
    byId('held').focus();
    expect(focusIfDropped(byId('next-card'))).toBe(false);
    expect(document.activeElement).toBe(byId('held'));
  });

  it('leaves a focus the user put somewhere else meanwhile', () => {
    const { byId } = page();
    byId('elsewhere').focus();
    expect(focusIfDropped(byId('next-card'))).toBe(false);
    expect(document.activeElement).toBe(byId('elsewhere'));
  });

  it.each([
    ['no target', () => null],
    ['a target no longer in the page', () => {
      const gone = document.getElementById('next-card') as HTMLElement;
      gone.remove();
      return gone;
    }],
  ])('does nothing with %s', (_case, target) => {
    page();
    expect(focusIfDropped(target())).toBe(false);
    expect(document.activeElement).toBe(document.body);
  });
});

describe('tabbableIn', () => {
  it('keeps a held (aria-disabled) button as a tab stop, unlike a disabled one, and skips tabindex -1', () => {
    page();
    expect(tabbableIn(document.body).map((element) => element.id)).toEqual(['card-action', 'inner', 'elsewhere', 'held']);
  });
});
