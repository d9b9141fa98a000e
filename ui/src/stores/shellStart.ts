import { defineStore } from 'pinia';
import { useGalleryStore } from './gallery';
import { useJobsStore } from './jobs';
import { useSettingsStore } from './settings';

/**
 * The back end's first answers, which the shell draws from its first frame
 * on: the version, the settings (they decide the onboarding dialog and the
 * creation form's warnings) and the job counters. They are asked for once
 * per page and as early as the page can, so that they are usually in before
 * the application mounts: the first frame drawn then already holds them,
 * instead of being drawn again, whole, a moment later.
 */
export const useShellStartStore = defineStore('shellStart', () => {
  let settingsAnswers: Promise<void> | null = null;
  let firstAnswers: Promise<void> | null = null;

  function ask() {
    const settings = useSettingsStore();
    const jobs = useJobsStore();
    const gallery = useGalleryStore();
    settingsAnswers = Promise.allSettled([settings.loadAppInfo(), settings.loadSettings()]).then(() => undefined);
    // Both stores keep their own failure; the counters stay at 0. The jobs
    // store listens from the start, so the status bar's counters follow job
    // updates on every route, not only after the jobs view was opened.
    jobs.initializeJobEvents().catch(() => {});
    const stats = jobs.loadStats();
    // A reload, not a load of page 1: a gallery view opened on an address may
    // already be loading the page it names, and that load must stay the one shown.
    gallery.refresh().catch(() => {});
    firstAnswers = Promise.allSettled([settingsAnswers, stats]).then(() => undefined);
  }

  /** Asks for the first answers, once; settles when every one of them has ended. */
  function begin(): Promise<void> {
    if (!firstAnswers) ask();
    return firstAnswers as Promise<void>;
  }

  /**
   * Settles when the application information and the settings have been
   * answered or have failed; asks for the first answers if nobody has yet.
   */
  function settingsAnswered(): Promise<void> {
    if (!settingsAnswers) ask();
    return settingsAnswers as Promise<void>;
  }

  return { begin, settingsAnswered };
});
