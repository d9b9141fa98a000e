// The contrast failures the accessibility audit accepts: each comes from a
// colour of the interface's own palette (the shell's theme properties, and
// the badges drawn in them), which the product fixes and this suite does not
// second-guess. Everything else the checker reports fails the audit, so a
// new colour, or a palette colour on a new kind of element, has to be met
// here first.
//
// An entry names the rules (the AA contrast rule, "color-contrast", and the
// AAA one, "color-contrast-enhanced"), the themes, the palette property the
// failing colour is, whether that colour is the text's or the ground's, and
// the elements (selectors) it is accepted on. The audit compares the colour
// the checker measured with the property's value at the element itself, so a
// colour that only looks like the palette's does not pass. The ratios are
// those measured on the interface's surfaces.

const AA = 'color-contrast';
const AAA = 'color-contrast-enhanced';

// Where the interface writes in its muted grey.
const MUTED_TEXT = [
  // The shell: rail labels, sidebar captions and note, the status bar's
  // texts and counters, the version chip's "检查中".
  '.rail-label',
  '.entry-caption',
  '.context-note p',
  '.status-bar span',
  '.chip-checking',
  // Captions, help lines and times across the views and dialogs.
  'dt',
  'time',
  '.muted',
  '.muted-text',
  '.help',
  '.help span',
  '.unit',
  '.empty-state p',
  '.sync-footer',
  '.gallery-card-model',
  '.gallery-range',
  '.gallery-detail-sub span',
  '.about-version-box span',
  '.about-heading small',
  '.update-route .from',
  '.update-date',
  '.update-hint',
  '.net-figures span',
  '.onboarding-progress li',
  '.settings-progress li',
  // The steps' numbers beside them.
  '.onboarding-progress .step-dot',
  '.settings-progress .step-dot',
  // The creation view's prompt helpers and video settings.
  '.prompt-editor-tabs button',
  '.prompt-structure span',
  '.prompt-quality-row span',
  '.prompt-quality-tag',
  '.video-setting-label small',
];

// Where the interface writes in its muted grey in the dark theme only: on the
// light theme's grounds of these (the sidebar, the drop-down's diagnosis box,
// the tinted panels) the muted grey falls under 4.5:1, and they take the
// brighter grey there.
const MUTED_DARK_ONLY = ['.entry-count', '.net-recommendation', '.output-local-path'];

// Where the interface writes in red: failures and their counts.
const RED_TEXT = [
  '.badge.danger',
  '.counter.danger',
  '.error-text',
  '.health-line.is-bad',
  '.danger-action',
  '.update-error strong',
  // A job card's synchronisation that failed.
  '.sync-title',
  // The network drop-down's score of a bad connection.
  '.net-figures .bad',
];

// The jobs sidebar's failed filter, label and count: in red in the dark theme
// only; on the light sidebar the palette's red is 4.1:1, and the filter takes a
// deeper red there.
const RED_DARK_ONLY = ['[data-testid="status-failed"] .entry-label', '[data-testid="status-failed"] .entry-count'];

export const PALETTE_CONTRAST = [
  {
    // #777269 on the light surfaces: 3.6:1 on the rail, 4.0 on the sidebar,
    // 4.3 on the status bar, 4.5 on the panels.
    palette: '--muted',
    side: 'text',
    rules: [AA, AAA],
    themes: ['light'],
    elements: MUTED_TEXT,
  },
  {
    // #8d9294 on the dark surfaces: 5.5:1 to 6.2:1, under the AAA 7:1 (it passes AA).
    palette: '--muted',
    side: 'text',
    rules: [AAA],
    themes: ['dark'],
    elements: [...MUTED_TEXT, ...MUTED_DARK_ONLY],
  },
  {
    // The accent as text, #aa711d: 3.4:1 to 4.1:1 on the light surfaces.
    palette: '--amber',
    side: 'text',
    rules: [AA],
    themes: ['light'],
    elements: [
      // Captions and the sidebar's mode numbers.
      '.eyebrow',
      '.entry-index',
      '.step-number',
      // Text buttons and the chosen option of a segmented choice.
      '.prompt-help-toggle',
      '.text-button',
      '.segment-option.active',
      // Warnings, and a job card's paused synchronisation.
      '.warning-text',
      '.sync-title',
      // The toolbar's health line while the connection is unstable (3.7:1 on
      // the toolbar): the monitor's state, and so the line's tone, follows
      // the machine's timing.
      '.health-line.is-warn',
    ],
  },
  {
    // #e8ad49 on its own soft tint: 6.9:1, under the AAA 7:1.
    palette: '--amber',
    side: 'text',
    rules: [AAA],
    themes: ['dark'],
    elements: ['.segment-option.active'],
  },
  {
    // The primary button, the "立即更新" tag and the gallery pager's current
    // page: #17130c on the light accent #aa711d, 4.48:1.
    palette: '--amber',
    side: 'ground',
    rules: [AA],
    themes: ['light'],
    elements: ['button:not(.secondary, .text-button)', '.chip-tag', '.gallery-page-button.active'],
  },
  {
    // The title bar's failed count on its red: #17130c on #e36c67, 5.8:1, and
    // white on #bc4d48, 4.9:1, under the AAA 7:1 (both pass AA).
    palette: '--red',
    side: 'ground',
    rules: [AAA],
    themes: ['dark', 'light'],
    elements: ['.failed-badge'],
  },
  {
    // #bc4d48 on the light surfaces and the failed badge's tint: 4.0:1 to 4.6:1.
    palette: '--red',
    side: 'text',
    rules: [AA, AAA],
    themes: ['light'],
    elements: RED_TEXT,
  },
  {
    // #e36c67 on the dark surfaces: 5.3:1 to 6.2:1, under the AAA 7:1 (it passes AA).
    palette: '--red',
    side: 'text',
    rules: [AAA],
    themes: ['dark'],
    elements: [...RED_TEXT, ...RED_DARK_ONLY],
  },
  {
    // #287f76 on the light panels: 4.47:1; 4.8 on white, under the AAA 7:1.
    palette: '--cyan',
    side: 'text',
    rules: [AA, AAA],
    themes: ['light'],
    elements: [
      // A job card's running synchronisation and its button.
      '.sync-title',
      '.sync-action',
      // Links to remote files, the prompt structure, the current onboarding step and its number, a video's length.
      '.output-links a',
      '.prompt-structure code',
      '.onboarding-progress li',
      '.settings-progress li',
      '.onboarding-progress .step-dot',
      '.settings-progress .step-dot',
      '[data-testid="video-actual-seconds"]',
    ],
  },
  {
    // #238653 on the success badge's green tint: 3.8:1, and 4.3 on the panels.
    palette: '--green',
    side: 'text',
    rules: [AA],
    themes: ['light'],
    // The toolbar's health line too, when the monitor finds the connection
    // good (4.1:1), and a finished settings step's number on its tint (3.8:1).
    elements: ['.badge.success', '.prompt-quality-tag.covered', '.settings-progress li', '.settings-progress .step-dot', '.health-line.is-good'],
  },
  {
    // #555149 on the light surfaces: 6.1:1 to 6.6:1, under the AAA 7:1 (it passes AA).
    palette: '--muted-bright',
    side: 'text',
    rules: [AAA],
    themes: ['light'],
    elements: ['.badge.muted', '.entry-label', '.context-note strong', 'button.secondary', '.diagnostic-text', ...MUTED_DARK_ONLY],
  },
];
