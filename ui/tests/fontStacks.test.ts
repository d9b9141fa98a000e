import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyFontStacks,
  chooseFontStacks,
  declaredFontStacks,
  FONT_STACKS_STORAGE_KEY,
  installedStack,
  type MeasureText,
  prepareFontStacks,
  recheckFontStacks,
} from '../src/fontStacks';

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

/** A style sheet of the test, removed after it together with any stack set on the document element. */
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

describe('chooseFontStacks and applyFontStacks', () => {
  it('reads the stacks that the style sheets declare', () => {
    declare(`body { margin: 0 } :root { --font-body: ${BODY}; --font-mono: ${MONO}; } :root[data-theme=light] { --font-body: serif; }`);
    const stacks = declaredFontStacks(document);
    expect(stacks.get('--font-body')).toBe(BODY);
    expect(stacks.get('--font-mono')).toBe(MONO);
  });

  it('overrides the stacks on the document element with the installed families', () => {
    declare(`:root { --font-body: ${BODY}; --font-mono: ${MONO}; }`);
    expect(applyFontStacks(document, chooseFontStacks(document, engine({ Consolas: 550 })))).toEqual(['--font-body']);
    expect(document.documentElement.style.getPropertyValue('--font-body')).toBe('sans-serif');
    expect(document.documentElement.style.getPropertyValue('--font-mono')).toBe('');
  });

  it('leaves the document alone without a way to measure', () => {
    declare(`:root { --font-body: ${BODY}; }`);
    expect(applyFontStacks(document, chooseFontStacks(document, null))).toEqual([]);
    expect(document.documentElement.getAttribute('style')).toBeNull();
  });
});

describe('font stacks remembered between starts', () => {
  function memoryStorage(initial: Record<string, string> = {}) {
    const items = new Map(Object.entries(initial));
    return {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: vi.fn((key: string, value: string) => void items.set(key, value)),
    };
  }

  const rootStyle = (property: string) => document.documentElement.style.getPropertyValue(property);

  it('measures on the first start and the next start draws the same stacks without measuring', () => {
    declare(`:root { --font-body: ${BODY}; --font-mono: ${MONO}; }`);
    const storage = memoryStorage();
    const measure = vi.fn(engine({ Consolas: 550 }));
    expect(prepareFontStacks(document, storage, () => measure)).toBe(false);
    expect(measure).toHaveBeenCalled();
    expect(rootStyle('--font-body')).toBe('sans-serif');

    document.documentElement.removeAttribute('style');
    const measureAgain = vi.fn(engine({ Consolas: 550 }));
    const measurer = vi.fn(() => measureAgain);
    expect(prepareFontStacks(document, storage, measurer)).toBe(true);
    expect(measurer).not.toHaveBeenCalled();
    expect(rootStyle('--font-body')).toBe('sans-serif');
    expect(rootStyle('--font-mono')).toBe('');
  });

  it.each([
    ['nothing kept', null],
    ['not JSON', '{'],
    ['not an object', '["sans-serif"]'],
    ['kept for another style sheet', JSON.stringify({ '--font-body': { declared: 'serif', installed: null }, '--font-mono': { declared: MONO, installed: null } })],
    ['a stack missing', JSON.stringify({ '--font-body': { declared: BODY, installed: 'sans-serif' } })],
    ['a choice of the wrong kind', JSON.stringify({ '--font-body': { declared: BODY, installed: 3 }, '--font-mono': { declared: MONO, installed: null } })],
  ])('measures at once when what was kept cannot be used: %s', (_name, kept) => {
    declare(`:root { --font-body: ${BODY}; --font-mono: ${MONO}; }`);
    const storage = memoryStorage(kept === null ? {} : { [FONT_STACKS_STORAGE_KEY]: kept });
    const measure = vi.fn(engine({}));
    expect(prepareFontStacks(document, storage, () => measure)).toBe(false);
    expect(measure).toHaveBeenCalled();
    expect(rootStyle('--font-body')).toBe('sans-serif');
    expect(rootStyle('--font-mono')).toBe('monospace');
    expect(JSON.parse(storage.getItem(FONT_STACKS_STORAGE_KEY)!)['--font-body']).toEqual({ declared: BODY, installed: 'sans-serif' });
  });

  it('a check after the start draws fonts installed since the answer was kept, and keeps the new answer', () => {
    declare(`:root { --font-body: ${BODY}; --font-mono: ${MONO}; }`);
    const storage = memoryStorage();
    prepareFontStacks(document, storage, () => engine({}));
    document.documentElement.removeAttribute('style');
    expect(prepareFontStacks(document, storage, () => engine({}))).toBe(true);

    // Unchanged fonts: nothing is written.
    storage.setItem.mockClear();
    expect(recheckFontStacks(document, storage, engine({}))).toBe(false);
    expect(storage.setItem).not.toHaveBeenCalled();
    expect(rootStyle('--font-mono')).toBe('monospace');

    // Consolas and Segoe UI installed meanwhile.
    expect(recheckFontStacks(document, storage, engine({ Consolas: 550, 'Segoe UI': 500 }))).toBe(true);
    expect(rootStyle('--font-mono')).toBe('');
    expect(rootStyle('--font-body')).toBe('"Segoe UI", sans-serif');
    document.documentElement.removeAttribute('style');
    prepareFontStacks(document, storage, () => null);
    expect(rootStyle('--font-body')).toBe('"Segoe UI", sans-serif');
  });

  it('works without a storage, measuring every time', () => {
    declare(`:root { --font-body: ${BODY}; }`);
    const measure = vi.fn(engine({}));
    expect(prepareFontStacks(document, undefined, () => measure)).toBe(false);
    expect(rootStyle('--font-body')).toBe('sans-serif');
    const refusing = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    expect(prepareFontStacks(document, refusing, () => measure)).toBe(false);
  });
});
