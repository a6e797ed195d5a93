// The consent question answered ("no", already sent), as local storage. Every test of a
// screen other than the question itself starts from it, so the first-run dialog never
// covers what the test looks at: page tests write it in an init script, window tests
// hand it to the window's test hook.
export const CONSENT_ANSWERED_STORAGE = {
  'trawlpelican:telemetry-consent-prompted': 'true',
  'trawlpelican:telemetry-consent': 'no',
  'trawlpelican:telemetry-last-submitted-consent': 'no',
};

/** The environment that makes the real window start with the question answered. */
export const CONSENT_ANSWERED_ENV = { TRAWLPELICAN_TEST_LOCAL_STORAGE: JSON.stringify(CONSENT_ANSWERED_STORAGE) };
