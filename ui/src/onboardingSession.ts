/** The session flag with which the API-key onboarding is put off until the window closes. */
export const ONBOARDING_DISMISSED_KEY = 'tavik-api-onboarding-dismissed';

export function isOnboardingDismissed(): boolean {
  try {
    return window.sessionStorage.getItem(ONBOARDING_DISMISSED_KEY) !== null;
  } catch {
    return false;
  }
}

export function rememberOnboardingDismissed(): void {
  try {
    window.sessionStorage.setItem(ONBOARDING_DISMISSED_KEY, '1');
  } catch {
    // Without session storage the dialog only comes back at the next start.
  }
}
