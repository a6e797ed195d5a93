// Tab's way round a dialog's controls: it goes round at both ends and starts at an
// end when the focus is on the dialog itself or was elsewhere.
import { describe, expect, it } from 'vitest';
import { nextStop } from './modal';

describe('nextStop', () => {
  const stops = ['a', 'b', 'c'];
  it.each<[string, string | null, boolean, string]>([
    ['Tab from the last goes round to the first', 'c', false, 'a'],
    ['Shift+Tab from the first goes round to the last', 'a', true, 'c'],
    ['Shift+Tab from the middle', 'b', true, 'a'],
    ['Tab from the dialog itself', null, false, 'a'],
    ['Shift+Tab from something outside', 'x', true, 'c'],
  ])('%s', (_, current, back, expected) => expect(nextStop(stops, current, back)).toBe(expected));

  it('has nowhere to go in a dialog without controls', () => expect(nextStop([], null, false)).toBeUndefined());
});
