// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  appendImageConstraint,
  appendVideoConstraint,
  composeImagePrompt,
  composeVideoPrompt,
  decideCandidate,
  guidedFields,
  imagePromptKind,
  promptCoverage,
  promptExamples,
  resizeRoles,
  rolesClause,
  videoPromptKind,
  type PromptKind,
} from '../../src/create/promptAssistant';

const DEFAULT_PROMPT = 'A cinematic wide shot of a quiet futuristic city at sunrise, soft light, highly detailed';

function uncovered(prompt: string, kind: PromptKind): string[] {
  return promptCoverage(prompt, kind)
    .filter((entry) => !entry.covered)
    .map((entry) => entry.label);
}

describe('prompt kinds', () => {
  it.each([
    ['text-to-image', 0, 'text-image', 'single-image-video'],
    ['image-to-image', 3, 'image-image', 'multi-image-video'],
    ['text-to-video', 4, 'text-image', 'text-video'],
    ['image-to-video', 0, 'text-image', 'single-image-video'],
    ['image-to-video', 1, 'text-image', 'single-image-video'],
    ['image-to-video', 2, 'text-image', 'multi-image-video'],
  ] as const)('%s with %s images', (mode, count, image, video) => {
    expect(imagePromptKind(mode)).toBe(image);
    expect(videoPromptKind(mode, count)).toBe(video);
  });
});

describe('promptCoverage', () => {
  it.each([
    ['the default prompt, text-image', DEFAULT_PROMPT, 'text-image', ['构图']],
    ['the default prompt, text-video', DEFAULT_PROMPT, 'text-video', ['动作']],
    ['empty, text-image', '', 'text-image', ['主体', '场景', '风格', '光照', '构图', '细节']],
    ['9 characters', '123456789', 'text-image', ['主体', '场景', '风格', '光照', '构图', '细节']],
    ['10 characters', '1234567890', 'text-image', ['场景', '风格', '光照', '构图', '细节']],
    ['11 characters in text-video', '12345678901', 'text-video', ['主体', '动作', '场景', '镜头', '光照', '风格']],
    ['12 characters in text-video', '123456789012', 'text-video', ['动作', '场景', '镜头', '光照', '风格']],
    ['blanks do not count', '   12345   ', 'text-image', ['主体', '场景', '风格', '光照', '构图', '细节']],
    ['chinese keywords, case-free', '一座城市的夜景 CINEMATIC', 'text-image', ['光照', '构图', '细节']],
    ['"rim" inside primary', 'primary', 'text-image', ['主体', '场景', '风格', '构图', '细节']],
    ['image-image without preserve', 'make it a night scene with neon', 'image-image', ['增删元素', '保留要求']],
    ['image-image with KEEP', 'Add neon, KEEP the layout', 'image-image', ['目标效果']],
    ['single-image-video', 'the hair sways in the wind, fixed camera, keep the face', 'single-image-video', []],
    ['multi-image-video', 'use all images together', 'multi-image-video', ['一致性', '目标动作', '最终画面']],
  ] as const)('%s', (_name, prompt, kind, expected) => {
    expect(uncovered(prompt, kind)).toEqual(expected);
  });

  it('counts the dimensions of each kind', () => {
    expect(promptCoverage('', 'text-image')).toHaveLength(6);
    expect(promptCoverage('', 'image-image')).toHaveLength(4);
    expect(promptCoverage('', 'text-video')).toHaveLength(6);
    expect(promptCoverage('', 'single-image-video')).toHaveLength(5);
    expect(promptCoverage('', 'multi-image-video')).toHaveLength(4);
  });

  it('has examples for every kind, with unique ids', () => {
    const counts = Object.fromEntries(Object.entries(promptExamples).map(([kind, list]) => [kind, list.length]));
    expect(counts).toEqual({ 'text-image': 6, 'image-image': 5, 'text-video': 5, 'single-image-video': 5, 'multi-image-video': 2 });
    for (const list of Object.values(promptExamples)) {
      expect(new Set(list.map((example) => example.id)).size).toBe(list.length);
    }
    expect(guidedFields['text-image'].map((field) => field.key)).toContain('secondaryElements');
  });
});

describe('composition', () => {
  it('composes the text-image worked example', () => {
    expect(
      composeImagePrompt(
        'text-image',
        { subject: '一款琥珀色香水瓶', scene: '深色石材展台。', style: '高端商业摄影', composition: '居中近景;', quality: '清晰玻璃纹理' },
        [],
        false,
      ),
    ).toBe('一款琥珀色香水瓶, 深色石材展台, 高端商业摄影, 居中近景, 清晰玻璃纹理.');
  });

  it('composes the image-image worked example', () => {
    expect(
      composeImagePrompt(
        'image-image',
        { modification: 'make it a night scene', additions: 'neon signs.', preservation: 'original composition' },
        ['', 'visual style'],
        false,
      ),
    ).toBe('Modify: make it a night scene, Add: neon signs, Use reference image 2 for visual style, Preserve: original composition.');
  });

  it('adds the hierarchy only while the complex scene box is ticked', () => {
    const fields = { subject: 'a harbor', secondaryElements: 'boats', hierarchyPrimary: 'the lighthouse', quality: 'crisp' };
    expect(composeImagePrompt('text-image', fields, [], true)).toBe(
      'a harbor, boats, main subject: the lighthouse, crisp.',
    );
    expect(composeImagePrompt('text-image', fields, [], false)).toBe('a harbor, boats, crisp.');
  });

  it.each([
    ['image, all blank', () => composeImagePrompt('text-image', { subject: '  ' }, [], false), ''],
    ['image, only punctuation', () => composeImagePrompt('text-image', { subject: '。' }, [], false), ''],
    ['video, only punctuation', () => composeVideoPrompt('text-video', { subject: '。' }, [], 0), '.'],
    ['video, all blank', () => composeVideoPrompt('text-video', {}, [], 0), ''],
    [
      'video, single image',
      () => composeVideoPrompt('single-image-video', { motion: 'slow breathing', camera: 'fixed camera；' }, ['composition'], 1),
      'slow breathing, fixed camera.',
    ],
    [
      'video, multi image uses the first count roles',
      () => composeVideoPrompt('multi-image-video', { targetAction: 'walk' }, ['composition', '', 'product details'], 2),
      'Use reference image 1 for composition, walk.',
    ],
  ])('%s', (_name, compose, expected) => {
    expect(compose()).toBe(expected);
  });

  it('numbers the roles by position', () => {
    expect(rolesClause(['subject appearance', '', 'composition'])).toBe(
      'Use reference image 1 for subject appearance, reference image 3 for composition',
    );
    expect(rolesClause(['', ''])).toBe('');
  });
});

describe('quick chips', () => {
  it.each([
    ['Text, Watermark', 'Text, Watermark'],
    ['blurry', 'blurry, text, watermark'],
    ['  ', 'text, watermark'],
    ['  blurry  ', 'blurry, text, watermark'],
  ])('the image chip "text, watermark" on %j gives %j', (target, expected) => {
    expect(appendImageConstraint(target, 'text, watermark')).toBe(expected);
  });

  it.each([
    ['Keep the face stable', 'Keep the face stable, keep the face stable'],
    [' keep the face stable ', ' keep the face stable '],
    ['', 'keep the face stable'],
  ])('the video chip on %j gives %j', (target, expected) => {
    expect(appendVideoConstraint(target, 'keep the face stable')).toBe(expected);
  });
});

describe('roles and candidates', () => {
  it('resizes the role list keeping earlier choices', () => {
    expect(resizeRoles(['a', '', 'c'], 1)).toEqual(['a']);
    expect(resizeRoles(['a'], 3)).toEqual(['a', '', '']);
    expect(resizeRoles([], 0)).toEqual([]);
  });

  it.each([
    ['', 'x', 'apply'],
    ['  ', 'x', 'apply'],
    ['x ', ' x', 'apply'],
    ['mine', 'x', 'confirm'],
    ['mine', '   ', 'ignore'],
  ])('prompt %j and candidate %j: %s', (prompt, candidate, action) => {
    expect(decideCandidate(prompt, candidate).action).toBe(action);
  });
});
