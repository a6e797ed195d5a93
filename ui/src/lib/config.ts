// The maker's addresses, in one place: its web site (About, the Help menu) and the
// project's pages on its code-hosting service (releases, issue reports). The release
// check falls back to the releases page when a release names no page of its own.
export const SITE_URL = 'https://trawlpelican.app';
export const RELEASES_PAGE = 'https://github.com/trawlpelican/trawlpelican/releases';

// Opened in the default browser from the Help menu.
export const EXTERNAL_PAGES = {
  releaseNotes: RELEASES_PAGE,
  website: SITE_URL,
  reportIssue: 'https://github.com/trawlpelican/trawlpelican/issues/new',
} as const;
