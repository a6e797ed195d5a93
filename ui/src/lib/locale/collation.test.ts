import { describe, expect, it } from 'vitest';
import { FALLBACK_LOCALE, textCollator } from './collation';

const folders = ['Zeta', 'build', 'Project Notes', 'alpha', 'file10', 'file2', 'Élan'];

describe('textCollator', () => {
  // en-US-u-va-posix is what the web view's default locale resolves to under C.UTF-8.
  it.each([
    ['en-US-u-va-posix', FALLBACK_LOCALE],
    ['en-US', 'en-US'],
    ['de-DE', 'de'],
    ['sv-SE', 'sv'],
  ])('in %s compares as %s, case and accents ignored, digits by value', (locale, resolved) => {
    const collator = textCollator({ numeric: true, sensitivity: 'base' }, locale);
    expect(collator.resolvedOptions().locale).toBe(resolved);
    expect(collator.resolvedOptions()).toMatchObject({ numeric: true, sensitivity: 'base' });
    expect([...folders].sort(collator.compare)).toEqual(['alpha', 'build', 'Élan', 'file2', 'file10', 'Project Notes', 'Zeta']);
    expect(collator.compare('ALPHA', 'alpha')).toBe(0);
  });

  it('keeps the options it was given on the fallback', () => {
    const collator = textCollator({ sensitivity: 'accent' }, 'en-US-u-va-posix');
    expect(collator.resolvedOptions()).toMatchObject({ locale: FALLBACK_LOCALE, sensitivity: 'accent', numeric: false });
    expect(collator.compare('e', 'é')).not.toBe(0);
    expect(collator.compare('e', 'E')).toBe(0);
  });
});
