// Colours live in the theme: every view refers to them by name, so no style outside
// theme.css may spell a colour out.
import { describe, expect, it } from 'vitest';

const styles = import.meta.glob(['./**/*.svelte', './**/*.css', '!./theme.css'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// Hex colours, colour functions, and the named colours a style would plausibly write.
const LITERAL_COLOUR = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(|:\s*(?:[^;{}]*\s)?(?:white|black|red|green|blue|gray|grey)\s*[;}]/gi;

// The style blocks of a component (or the whole text of a style sheet).
function styleText(path: string, text: string): string {
  if (path.endsWith('.css')) return text;
  return [...text.matchAll(/<style[^>]*>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join('\n');
}

describe('theme', () => {
  it('no style outside theme.css spells out a colour', () => {
    expect(Object.keys(styles)).toContain('./components/search/SearchBar.svelte');
    const found = Object.entries(styles).flatMap(([path, text]) =>
      [...styleText(path, text).matchAll(LITERAL_COLOUR)].map((m) => `${path}: ${m[0]}`),
    );
    expect(found).toEqual([]);
  });

  it('catches the forms it looks for', () => {
    const sample = 'a { color: #fff; } b { background: rgba(0, 0, 0, 0.2); } c { border-color: white; } d { white-space: pre; }';
    expect(sample.match(LITERAL_COLOUR)?.map((s) => s.trim())).toEqual(['#fff', 'rgba(', ': white;']);
  });
});
