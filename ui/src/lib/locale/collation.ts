// How the page compares texts for people: in the web view's default locale, unless
// that locale's collation orders by code point. That is the POSIX variant of en-US,
// where every capital sorts before every small letter at any sensitivity, so "Zeta"
// comes before "alpha" even when case is to be ignored. WebKitGTK lands there under
// the C.UTF-8 locale: it names its language "C", which is no language tag, and the
// engine falls back to ICU's default locale, en-US-POSIX. Such a collator gives way
// to one of en-US, the language WebKit gives the plain C locale.
//
//     const paths = textCollator({ numeric: true, sensitivity: 'base' });
//     paths.compare('alpha', 'Zeta');  // < 0 in every locale

/** Where the default locale's collation orders by code point. */
export const FALLBACK_LOCALE = 'en-US';

/** A collator of `locales` (the default locale when none) with `options`, or of the fallback where that orders by code point. */
export function textCollator(options: Intl.CollatorOptions, locales?: string | string[]): Intl.Collator {
  const collator = new Intl.Collator(locales, options);
  // Letters before case: a small "a" sorts before a capital "B" at every sensitivity.
  return collator.compare('a', 'B') < 0 ? collator : new Intl.Collator(FALLBACK_LOCALE, options);
}
