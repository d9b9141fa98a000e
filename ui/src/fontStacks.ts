/**
 * The style sheet's font stacks name Windows families first ("Segoe UI",
 * "Microsoft YaHei UI", Consolas). Where such a family is not installed the
 * engine skips it while drawing, but on Linux it first asks fontconfig for it
 * again for every size and weight on the page, and each of those questions
 * walks fontconfig's whole list of substitutes: at start-up that was most of
 * the page's font work. The families this system lacks are therefore dropped
 * from the stacks once, before the application mounts; what is drawn does not
 * change, because a missing family was never drawn.
 */

export const FONT_STACK_PROPERTIES = ['--font-body', '--font-mono'] as const;

const GENERIC_FAMILIES = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded',
  'math',
  'emoji',
  'fangsong',
]);

/** The width of a test text drawn in a CSS font ("72px ..."), or null when it cannot be measured. */
export type MeasureText = (font: string) => number | null;

// Latin letters and digits of varied widths, in a large size: a family that
// is installed differs from the fallback in some of them. (CJK text would
// also work for the Chinese families, but costs a search for a fallback
// font at this size.)
const SAMPLE = 'mmmmmmmmmmlli WwQ@0123';
const SAMPLE_SIZE = '72px';
// Two fallbacks of different widths (fixed and proportional), both of which
// the page loads anyway: an installed family whose widths happen to equal one
// of them cannot equal both, unless it is that fallback itself.
const BASELINES = ['monospace', 'sans-serif'];

function familiesOf(stack: string): string[] {
  return stack
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name.length > 0);
}

function unquoted(family: string): string {
  return family.replace(/^(["'])(.*)\1$/, '$2');
}

function isGeneric(family: string): boolean {
  return GENERIC_FAMILIES.has(family.toLowerCase());
}

type Baseline = { family: string; width: number };

/** Whether a named family draws the sample differently from one of the plain fallbacks. */
function familyIsInstalled(family: string, baselines: Baseline[], measure: MeasureText): boolean {
  const quoted = `"${unquoted(family).replace(/["\\]/g, '\\$&')}"`;
  for (const baseline of baselines) {
    const withFamily = measure(`${SAMPLE_SIZE} ${quoted}, ${baseline.family}`);
    // Unmeasurable: keep the family, as the style sheet has it.
    if (!withFamily || withFamily !== baseline.width) return true;
  }
  return false;
}

/**
 * The stack without the named families that are not installed, or null when
 * it keeps every family, when nothing can be measured, or when it would keep
 * no family at all (which would leave the text to the engine's default font
 * instead of the stack's generic family).
 */
export function installedStack(stack: string, measure: MeasureText): string | null {
  const baselines: Baseline[] = [];
  for (const family of BASELINES) {
    const width = measure(`${SAMPLE_SIZE} ${family}`);
    if (!width) return null;
    baselines.push({ family, width });
  }
  const families = familiesOf(stack);
  const kept = families.filter((family) => isGeneric(unquoted(family)) || familyIsInstalled(family, baselines, measure));
  if (kept.length === families.length || kept.length === 0) return null;
  return kept.join(', ');
}

/**
 * The stacks as the document's style sheets declare them, read from the rules
 * rather than from the computed style, which would make the engine resolve
 * the styles of the whole page here, before the application is even there.
 */
export function declaredFontStacks(doc: Document): Map<string, string> {
  const stacks = new Map<string, string>();
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of Array.from(rules)) {
      const style = (rule as CSSStyleRule).style;
      if (!style) continue;
      for (const property of FONT_STACK_PROPERTIES) {
        const value = style.getPropertyValue(property).trim();
        if (value && !stacks.has(property)) stacks.set(property, value);
      }
      if (stacks.size === FONT_STACK_PROPERTIES.length) return stacks;
    }
  }
  return stacks;
}

type TextContext = { font: string; measureText(text: string): { width: number } };

/**
 * Measures with a 2D canvas, off screen where the engine has one: a canvas of
 * the document resolves its font through the document's styles, which would
 * make the engine bring the styles of the whole page up to date first.
 * Returns null where there is no canvas at all.
 */
export function canvasMeasure(doc: Document): MeasureText | null {
  let context: TextContext | null = null;
  try {
    const view = doc.defaultView as (Window & { OffscreenCanvas?: typeof OffscreenCanvas }) | null;
    context = view?.OffscreenCanvas
      ? new view.OffscreenCanvas(1, 1).getContext('2d')
      : doc.createElement('canvas').getContext('2d');
  } catch {
    context = null;
  }
  if (!context) return null;
  const drawing = context;
  return (font) => {
    drawing.font = font;
    return drawing.measureText(SAMPLE).width;
  };
}

/** For each stack property: the stack the style sheets declare and what it is drawn with here (null: unchanged). */
export type FontStackChoices = Map<string, { declared: string; installed: string | null }>;

/** The installed families for each declared stack, measured now; empty without a way to measure. */
export function chooseFontStacks(doc: Document, measure: MeasureText | null): FontStackChoices {
  const choices: FontStackChoices = new Map();
  if (!measure) return choices;
  for (const [property, declared] of declaredFontStacks(doc)) {
    choices.set(property, { declared, installed: installedStack(declared, measure) });
  }
  return choices;
}

/** Sets the choices on the document element. Returns the properties whose stacks were overridden. */
export function applyFontStacks(doc: Document, choices: FontStackChoices): string[] {
  const style = doc.documentElement.style;
  const changed: string[] = [];
  for (const [property, { installed }] of choices) {
    if (installed === null) {
      style.removeProperty(property);
      continue;
    }
    style.setProperty(property, installed);
    changed.push(property);
  }
  return changed;
}

export const FONT_STACKS_STORAGE_KEY = 'tavik-oculo-font-stacks';

type StackStorage = Pick<Storage, 'getItem' | 'setItem'>;

function sameChoices(a: FontStackChoices, b: FontStackChoices): boolean {
  if (a.size !== b.size) return false;
  for (const [property, choice] of a) {
    const other = b.get(property);
    if (!other || other.declared !== choice.declared || other.installed !== choice.installed) return false;
  }
  return true;
}

function remember(storage: StackStorage | undefined, choices: FontStackChoices): void {
  if (choices.size === 0) return;
  try {
    storage?.setItem(FONT_STACKS_STORAGE_KEY, JSON.stringify(Object.fromEntries(choices)));
  } catch {
    // Without the memory the next start measures again.
  }
}

/**
 * The choices of an earlier start, when they were made for the stacks that
 * the style sheets declare now; null otherwise (none kept, unreadable, or the
 * sheets have changed since).
 */
export function rememberedFontStacks(doc: Document, storage: StackStorage | undefined): FontStackChoices | null {
  let kept: unknown;
  try {
    kept = JSON.parse(storage?.getItem(FONT_STACKS_STORAGE_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (typeof kept !== 'object' || kept === null || Array.isArray(kept)) return null;
  const declared = declaredFontStacks(doc);
  if (declared.size === 0 || Object.keys(kept).length !== declared.size) return null;
  const choices: FontStackChoices = new Map();
  for (const [property, stack] of declared) {
    const choice = (kept as Record<string, unknown>)[property] as { declared?: unknown; installed?: unknown } | undefined;
    if (typeof choice !== 'object' || choice === null || choice.declared !== stack) return null;
    if (choice.installed !== null && typeof choice.installed !== 'string') return null;
    choices.set(property, { declared: stack, installed: choice.installed });
  }
  return choices;
}

/**
 * The font test costs the page's start some 20 ms before anything can be
 * drawn, and its answer changes only when fonts are installed or removed. A
 * start therefore takes the answer of the one before when there is one and
 * checks it later, once the interface is up (see recheckFontStacks); without
 * one it measures at once. Returns whether a remembered answer was used.
 */
export function prepareFontStacks(
  doc: Document,
  storage: StackStorage | undefined,
  measure: () => MeasureText | null,
): boolean {
  const remembered = rememberedFontStacks(doc, storage);
  if (remembered) {
    applyFontStacks(doc, remembered);
    return true;
  }
  const choices = chooseFontStacks(doc, measure());
  applyFontStacks(doc, choices);
  remember(storage, choices);
  return false;
}

/**
 * Measures again and, when the fonts of this system have changed since the
 * answer in use was kept, draws the stacks anew and keeps the new answer.
 * Returns whether anything changed.
 */
export function recheckFontStacks(doc: Document, storage: StackStorage | undefined, measure: MeasureText | null): boolean {
  const choices = chooseFontStacks(doc, measure);
  if (choices.size === 0) return false;
  const kept = rememberedFontStacks(doc, storage);
  if (kept && sameChoices(kept, choices)) return false;
  applyFontStacks(doc, choices);
  remember(storage, choices);
  return true;
}
