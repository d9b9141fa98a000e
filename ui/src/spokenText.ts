/**
 * What a live region may hold: one short sentence. A screen reader reads a
 * live region whole, and a service's error can run to megabytes, so only its
 * start is said, cut at a whole character (never inside a surrogate pair, a
 * combining sequence or a joined emoji) and marked with "…", the mark counted
 * in the limit, so a region never holds more than SPOKEN_LIMIT characters. Line breaks and
 * runs of blanks become one blank: the text is said as one sentence.
 */

export const SPOKEN_LIMIT = 120;
export const SPOKEN_CUT_MARK = '…';

// Far more code units than SPOKEN_LIMIT characters ever need: only this much
// of a long text is looked at, so a text of megabytes costs what a short one does.
const UNITS_PER_CHARACTER = 32;

const COMBINING = /^[\p{M}\u200d\u{1f3fb}-\u{1f3ff}]/u;

/** Graphemes by the engine's own rules; without them, code points with their marks and joins. */
function graphemes(text: string): Iterable<string> {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (Segmenter) {
    const segments = new Segmenter(undefined, { granularity: 'grapheme' }).segment(text);
    return (function* () {
      for (const part of segments) yield part.segment;
    })();
  }
  return fallbackGraphemes(text);
}

function* fallbackGraphemes(text: string): Iterable<string> {
  let current = '';
  let joined = false;
  for (const point of text) {
    if (current && (joined || COMBINING.test(point))) {
      current += point;
      joined = point === '\u200d';
      continue;
    }
    if (current) yield current;
    current = point;
    joined = false;
  }
  if (current) yield current;
}

/** `text` as it is said: blanks folded, at most `limit` characters, "…" included where cut. */
export function spokenText(text: string, limit: number = SPOKEN_LIMIT): string {
  const window = limit * UNITS_PER_CHARACTER;
  const looked = text.length > window;
  const folded = text.slice(0, window).replace(/\s+/g, ' ').trim();
  const kept: string[] = [];
  let cut = false;
  for (const character of graphemes(folded)) {
    if (kept.length === limit) {
      cut = true;
      break;
    }
    kept.push(character);
  }
  // The window may end inside a character, so its last one is not trusted.
  if (!cut && looked) {
    kept.pop();
    cut = true;
  }
  if (!cut) return folded;
  // The mark takes the place of the last character kept.
  return kept.slice(0, limit - 1).join('').trimEnd() + SPOKEN_CUT_MARK;
}
