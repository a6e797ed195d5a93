// Which menu Escape closes: the innermost open one, from the page or from the dialog
// that holds it; none when the key comes from a dialog over it.
import { describe, expect, it } from 'vitest';
import { menuToClose } from './menus';

describe('menuToClose', () => {
  // Which dialog holds which menu: the plugin manager holds its "More…".
  const held: Record<string, string[]> = { manager: ['more'], question: [] };
  const holds = (dialog: string, menu: string) => held[dialog].includes(menu);

  it.each<[string, string[], string | null, string | undefined]>([
    ['nothing open: nothing to close', [], null, undefined],
    ['a menu of the page, the key from the page', ['presets'], null, 'presets'],
    ["a preset row's actions close before the Presets menu", ['presets', 'row actions'], null, 'row actions'],
    ['the manager\'s "More…", the key from the manager', ['more'], 'manager', 'more'],
    ['a question over the manager answers its own Escape', ['more'], 'question', undefined],
    ['a dialog over a menu of the page answers its own Escape', ['presets'], 'manager', undefined],
  ])('%s', (_, open, from, expected) => expect(menuToClose(open, from, holds)).toBe(expected));
});
