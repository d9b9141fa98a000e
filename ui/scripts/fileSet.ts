/**
 * The interface is compiled into the program as a fixed set of 13 files; the
 * back end and its tests rely on that set. The build fails on any other set,
 * so that a stray chunk (a helper split off from the views, a view pulled into
 * the shell script) is caught where it is made.
 */

const HASH = '[A-Za-z0-9_]{8}';

export const EXPECTED_FILES: readonly { role: string; pattern: RegExp }[] = [
  { role: 'the start page', pattern: /^index\.html$/ },
  { role: 'the app shell script', pattern: new RegExp(`^assets/index-${HASH}\\.js$`) },
  { role: 'the style sheet', pattern: new RegExp(`^assets/index-${HASH}\\.css$`) },
  { role: 'the creation view', pattern: new RegExp(`^assets/CreateView-${HASH}\\.js$`) },
  { role: 'the jobs view', pattern: new RegExp(`^assets/JobsView-${HASH}\\.js$`) },
  { role: 'the gallery view', pattern: new RegExp(`^assets/GalleryView-${HASH}\\.js$`) },
  { role: 'the settings view', pattern: new RegExp(`^assets/SettingsView-${HASH}\\.js$`) },
  { role: 'the about view', pattern: new RegExp(`^assets/AboutView-${HASH}\\.js$`) },
  { role: 'the output preview module', pattern: new RegExp(`^assets/GenerationOutputPreview-${HASH}\\.js$`) },
  { role: 'the display formats module', pattern: new RegExp(`^assets/format-${HASH}\\.js$`) },
  { role: 'the application icon', pattern: new RegExp(`^assets/app-icon-${HASH}\\.png$`) },
  { role: 'the brand logo', pattern: new RegExp(`^assets/brand-logo-${HASH}\\.png$`) },
  { role: 'the contact image', pattern: new RegExp(`^assets/contact-${HASH}\\.png$`) },
];

/** The problems of a build output (file names relative to its folder); empty when it is the expected set. */
export function fileSetProblems(fileNames: readonly string[]): string[] {
  const problems: string[] = [];
  const claimed = new Set<string>();
  for (const { role, pattern } of EXPECTED_FILES) {
    const matches = fileNames.filter((name) => pattern.test(name));
    if (matches.length === 0) problems.push(`missing ${role}`);
    if (matches.length > 1) problems.push(`more than one file for ${role}: ${matches.join(', ')}`);
    for (const name of matches) claimed.add(name);
  }
  for (const name of fileNames) {
    if (!claimed.has(name)) problems.push(`unexpected file ${name}`);
  }
  return problems;
}
