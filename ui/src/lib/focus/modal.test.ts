// Tab's way round a dialog's controls: it goes round at both ends, starts at an end
// when the focus is on the dialog itself or was elsewhere, and goes on from where the
// focus is when that is between two controls.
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

  // From a point between the stops: a list holding the focus itself, a button disabled by its own work.
  const betweenAandB = (stop: string) => stop === 'a';
  it.each<[string, boolean, (stop: string) => boolean, string]>([
    ['Tab from a point between two stops goes to the one after it', false, betweenAandB, 'b'],
    ['Shift+Tab from there goes to the one before it', true, betweenAandB, 'a'],
    ['Tab from a point after every stop goes round to the first', false, () => true, 'a'],
    ['Shift+Tab from a point before every stop goes round to the last', true, () => false, 'c'],
  ])('%s', (_, back, precedes, expected) => expect(nextStop(stops, 'x', back, precedes)).toBe(expected));

  it('has nowhere to go in a dialog without controls', () => expect(nextStop([], null, false)).toBeUndefined());
});
