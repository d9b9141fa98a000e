// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SPOKEN_CUT_MARK, SPOKEN_LIMIT, spokenText } from '../src/spokenText';

const graphemes = (text: string) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((part) => part.segment);

describe('a text as it is said', () => {
  // Characters of one, two and many code units: a cut between any two code
  // units of one of them would be heard as noise or a wrong character.
  const family = '👩‍👩‍👧';
  const accented = 'e\u0301';
  const flag = '🇨🇳';
  it.each([
    ['a short text stays whole', '视频已完成', '视频已完成'],
    ['blanks and line breaks fold into one sentence', '  配额\n\n已用尽\t请稍后 ', '配额 已用尽 请稍后'],
    ['exactly the limit stays whole', 'a'.repeat(SPOKEN_LIMIT), 'a'.repeat(SPOKEN_LIMIT)],
    ['one past the limit is cut, the mark within the limit', 'a'.repeat(SPOKEN_LIMIT + 1), `${'a'.repeat(SPOKEN_LIMIT - 1)}${SPOKEN_CUT_MARK}`],
    ['joined emoji are cut between, never inside', family.repeat(200), `${family.repeat(SPOKEN_LIMIT - 1)}${SPOKEN_CUT_MARK}`],
    ['a combining accent stays with its letter', `${'x'.repeat(SPOKEN_LIMIT - 2)}${accented}${accented}${accented}`, `${'x'.repeat(SPOKEN_LIMIT - 2)}${accented}${SPOKEN_CUT_MARK}`],
    ['a flag is one character', `${'中'.repeat(SPOKEN_LIMIT - 2)}${flag}${flag}${flag}`, `${'中'.repeat(SPOKEN_LIMIT - 2)}${flag}${SPOKEN_CUT_MARK}`],
    ['a blank before the cut is not said', `${'a'.repeat(SPOKEN_LIMIT - 2)} bc`, `${'a'.repeat(SPOKEN_LIMIT - 2)}${SPOKEN_CUT_MARK}`],
    ['nothing but blanks says nothing', ' \n ', ''],
  ])('%s', (_, text, expected) => {
    expect(spokenText(text)).toBe(expected);
  });

  it('a text of 15 MB is said by its start, in whole characters', () => {
    const message = `${'服务错误'.repeat(10)}${accented}${family}`.repeat(400_000);
    const said = spokenText(message);
    expect(said.endsWith(SPOKEN_CUT_MARK)).toBe(true);
    const kept = said.slice(0, -SPOKEN_CUT_MARK.length);
    expect(message.startsWith(kept)).toBe(true);
    expect(graphemes(kept)).toHaveLength(SPOKEN_LIMIT - 1);
    // The cut falls between two characters of the whole message.
    expect(graphemes(message.slice(0, kept.length + 40)).slice(0, SPOKEN_LIMIT - 1).join('')).toBe(kept);
  });

  it('a window of one long character after another still ends on a whole one', () => {
    // Each character is longer than what is looked at per character on average.
    const heavy = `a${'\u0301'.repeat(40)}`;
    const said = spokenText(heavy.repeat(SPOKEN_LIMIT * 2));
    const kept = said.slice(0, -SPOKEN_CUT_MARK.length);
    expect(said.endsWith(SPOKEN_CUT_MARK)).toBe(true);
    expect(kept.length % heavy.length).toBe(0);
    expect(kept.length).toBeGreaterThan(0);
  });
});

describe('a text as it is said, without the engine\'s segmenter', () => {
  it('keeps marks, joins and skin tones with their character', () => {
    const segmenter = Intl.Segmenter;
    (Intl as { Segmenter?: unknown }).Segmenter = undefined;
    try {
      const family = '👩‍👩‍👧';
      const thumb = '👍🏽';
      const accented = 'e\u0301';
      for (const piece of [family, thumb, accented]) {
        expect(spokenText(piece.repeat(SPOKEN_LIMIT + 5))).toBe(`${piece.repeat(SPOKEN_LIMIT - 1)}${SPOKEN_CUT_MARK}`);
      }
    } finally {
      (Intl as { Segmenter?: unknown }).Segmenter = segmenter;
    }
  });
});
