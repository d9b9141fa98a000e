// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fileSetProblems } from '../scripts/fileSet';

const GOOD = [
  'index.html',
  'assets/index-a1b2c3d4.js',
  'assets/index-e5f6g7h8.css',
  'assets/CreateView-aaaaaaaa.js',
  'assets/JobsView-bbbbbbbb.js',
  'assets/GalleryView-cccccccc.js',
  'assets/SettingsView-dddddddd.js',
  'assets/AboutView-eeeeeeee.js',
  'assets/GenerationOutputPreview-ffffffff.js',
  'assets/format-gggg_ggg.js',
  'assets/app-icon-hhhhhhhh.png',
  'assets/brand-logo-iiiiiiii.png',
  'assets/contact-jjjjjjjj.png',
];

describe('the file set of the interface build', () => {
  it('accepts the 13 expected files', () => {
    expect(fileSetProblems(GOOD)).toEqual([]);
  });

  it.each([
    ['a split-off helper chunk', [...GOOD, 'assets/_plugin-vue_export-helper-kkkkkkkk.js'], 'unexpected file assets/_plugin-vue_export-helper-kkkkkkkk.js'],
    ['a view pulled into the shell', GOOD.filter((name) => !name.includes('JobsView')), 'missing the jobs view'],
    ['a second shell script', [...GOOD, 'assets/index-zzzzzzzz.js'], 'more than one file for the app shell script'],
    ['a hash of the wrong length', GOOD.map((name) => name.replace('format-gggg_ggg', 'format-ggg')), 'missing the display formats module'],
  ])('refuses %s', (_name, files, problem) => {
    expect(fileSetProblems(files).join('\n')).toContain(problem);
  });
});
