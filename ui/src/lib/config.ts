// Addresses of the maker's web pages, opened in the default browser from the Help menu.
export const EXTERNAL_PAGES = {
  releaseNotes: 'https://trawlpelican.example.org/releases',
  website: 'https://trawlpelican.example.org/',
  reportIssue: 'https://trawlpelican.example.org/issues/new',
} as const;
