import { afterEach, describe, expect, it } from 'vitest';
import { declaredFontStacks, dropMissingFontFamilies, installedStack, type MeasureText } from '../src/fontStacks';

const BODY = '"Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei", sans-serif';
const MONO = 'Consolas, monospace';

/**
 * A text engine with a set of installed families: a font is drawn in the
 * first family of its list that is installed or generic, with that family's
 * width for the sample.
 */
function engine(widths: Record<string, number>): MeasureText {
  const generic: Record<string, number> = { monospace: 600, 'sans-serif': 480 };
  return (font) => {
    const families = font.replace(/^\S+\s+/, '').split(',');
    for (const raw of families) {
      const name = raw.trim().replace(/^"(.*)"$/, '$1');
      if (name in widths) return widths[name];
      if (name in generic) return generic[name];
    }
    return 0;
  };
}

/** Like engine, but a family's width depends on which fallback follows it (a fixed-width family). */
function engineWithPerBaselineWidth(name: string, byBaseline: Record<string, number>): MeasureText {
  const plain = engine({});
  return (font) => {
    if (!font.includes(`"${name}"`)) return plain(font);
    const baseline = font.split(',').pop()!.trim();
    return byBaseline[baseline];
  };
}

describe('installedStack', () => {
  it.each([
    ['no named family installed: the generic family alone', BODY, {}, 'sans-serif'],
    ['one named family installed: it stays, the others go', BODY, { 'Microsoft YaHei': 530 }, '"Microsoft YaHei", sans-serif'],
    ['every named family installed: unchanged', BODY, { 'Segoe UI': 500, 'Microsoft YaHei UI': 510, 'Microsoft YaHei': 520 }, null],
    ['an unquoted family name', MONO, {}, 'monospace'],
    ['an installed unquoted family keeps its spelling', MONO, { Consolas: 550 }, null],
    ['a stack of named families only is never emptied', '"Segoe UI", Consolas', {}, null],
    ['a stack of generic families only: unchanged', 'system-ui, sans-serif', {}, null],
  ])('%s', (_name, stack, installed, expected) => {
    expect(installedStack(stack, engine(installed))).toBe(expected);
  });

  it('keeps a family whose widths equal one fallback but not the other', () => {
    // A fixed-width family as wide as the fixed-width fallback: only the
    // proportional fallback tells it apart.
    const measure = engineWithPerBaselineWidth('Consolas', { monospace: 600, 'sans-serif': 600 });
    expect(installedStack(MONO, measure)).toBeNull();
  });

  it('changes nothing when the fallbacks cannot be measured', () => {
    expect(installedStack(BODY, () => null)).toBeNull();
    expect(installedStack(BODY, () => 0)).toBeNull();
  });
});

describe('dropMissingFontFamilies', () => {
  let sheet: HTMLStyleElement | null = null;
  afterEach(() => {
    sheet?.remove();
    sheet = null;
    document.documentElement.removeAttribute('style');
  });

  function declare(css: string) {
    sheet = document.createElement('style');
    sheet.textContent = css;
    document.head.append(sheet);
  }

  it('reads the stacks that the style sheets declare', () => {
    declare(`body { margin: 0 } :root { --font-body: ${BODY}; --font-mono: ${MONO}; } :root[data-theme=light] { --font-body: serif; }`);
    const stacks = declaredFontStacks(document);
    expect(stacks.get('--font-body')).toBe(BODY);
    expect(stacks.get('--font-mono')).toBe(MONO);
  });

  it('overrides the stacks on the document element with the installed families', () => {
    declare(`:root { --font-body: ${BODY}; --font-mono: ${MONO}; }`);
    expect(dropMissingFontFamilies(document, engine({ Consolas: 550 }))).toEqual(['--font-body']);
    expect(document.documentElement.style.getPropertyValue('--font-body')).toBe('sans-serif');
    expect(document.documentElement.style.getPropertyValue('--font-mono')).toBe('');
  });

  it('leaves the document alone without a way to measure', () => {
    declare(`:root { --font-body: ${BODY}; }`);
    expect(dropMissingFontFamilies(document, null)).toEqual([]);
    expect(document.documentElement.getAttribute('style')).toBeNull();
  });
});
