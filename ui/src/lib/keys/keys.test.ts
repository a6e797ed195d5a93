// The keyboard table: which row a key press meets, in which context; which presses are
// Tab; and the one way a question takes its Escape.
import { describe, expect, it } from 'vitest';
import { escapeCancels, isTab, keyAction, type EscapePress, type KeyContext, type KeyPress } from './keys';

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  defaultPrevented: false,
  inField: false,
  inOverlay: false,
  onButton: false,
  ...more,
});

const ctx = (more: Partial<KeyContext> = {}): KeyContext => ({
  regexMode: false,
  paneView: 'results',
  hitSelected: false,
  effective: 'split',
  rowsHeld: false,
  ...more,
});

describe('keyAction', () => {
  it.each<[string, KeyPress, KeyContext, ReturnType<typeof keyAction>]>([
    ['Ctrl+1', press('1', { ctrlKey: true }), ctx(), { kind: 'layout', mode: 'focus' }],
    ['Cmd+3 in a field', press('3', { metaKey: true, inField: true }), ctx(), { kind: 'layout', mode: 'full' }],
    ['Ctrl+Shift+2 is not a layout key', press('2', { ctrlKey: true, shiftKey: true }), ctx(), null],
    ['Ctrl+Shift+R in regex mode', press('R', { ctrlKey: true, shiftKey: true }), ctx({ regexMode: true }), { kind: 'toggle-tester' }],
    ['Ctrl+Shift+R in literal mode is left alone', press('R', { ctrlKey: true, shiftKey: true }), ctx(), null],
    ['Escape in the preview', press('Escape', { inField: true }), ctx({ paneView: 'preview' }), { kind: 'show-results' }],
    ['Escape in the results', press('Escape'), ctx(), null],
    ['Enter with a hit in split', press('Enter'), ctx({ hitSelected: true }), { kind: 'match-in-file', step: 1 }],
    ['Shift+F4 with a hit in the preview', press('F4', { shiftKey: true }), ctx({ hitSelected: true, effective: 'focus', paneView: 'preview' }), { kind: 'match-in-file', step: -1 }],
    ['Enter with a hit in focus results', press('Enter'), ctx({ hitSelected: true, effective: 'focus' }), { kind: 'open-preview' }],
    ['Enter with nothing selected', press('Enter'), ctx(), { kind: 'start-search' }],
    ['Enter in a field', press('Enter', { inField: true }), ctx(), null],
    ['F4 with nothing selected', press('F4'), ctx(), null],
    ['n with rows', press('n'), ctx({ rowsHeld: true }), { kind: 'move-hit', step: 1 }],
    ['Shift+N with rows', press('N', { shiftKey: true }), ctx({ rowsHeld: true }), { kind: 'move-hit', step: -1 }],
    ['n without rows', press('n'), ctx(), null],
    ['n in a field', press('n', { inField: true }), ctx({ rowsHeld: true }), null],
    ['Ctrl+N is the browser\'s', press('n', { ctrlKey: true }), ctx({ rowsHeld: true }), null],
    ['Arrow Up with rows', press('ArrowUp'), ctx({ rowsHeld: true }), { kind: 'move-hit', step: -1 }],
    ['Arrow Down with rows', press('ArrowDown'), ctx({ rowsHeld: true }), { kind: 'move-hit', step: 1 }],
    // keys meant for an open dialog, drawer or menu, or already handled, are no shortcuts
    ['Enter on a dialog button', press('Enter', { inOverlay: true }), ctx(), null],
    ['Ctrl+1 in a menu', press('1', { ctrlKey: true, inOverlay: true }), ctx(), null],
    ['Escape in a dialog', press('Escape', { inOverlay: true }), ctx({ paneView: 'preview' }), null],
    ['Enter already handled', press('Enter', { defaultPrevented: true }), ctx(), null],
    // a focused button is pressed by Enter, as everywhere else; arrows still move
    ['Enter on a button', press('Enter', { onButton: true }), ctx(), null],
    ['Enter on a button with a hit selected', press('Enter', { onButton: true }), ctx({ hitSelected: true }), null],
    ['Arrow Down on a button', press('ArrowDown', { onButton: true }), ctx({ rowsHeld: true }), { kind: 'move-hit', step: 1 }],
  ])('%s', (_, key, context, expected) => expect(keyAction(key, context)).toEqual(expected));
});

describe('isTab', () => {
  it.each<[string, Pick<KeyboardEvent, 'key' | 'code' | 'keyCode'>, boolean]>([
    ['Tab', { key: 'Tab', code: 'Tab', keyCode: 9 }, true],
    ["Shift+Tab as WebKitGTK reports X's ISO_Left_Tab", { key: 'Unidentified', code: 'Tab', keyCode: 9 }, true],
    ['Shift+Tab known by its key code alone', { key: 'Unidentified', code: '', keyCode: 9 }, true],
    ['another unidentified key', { key: 'Unidentified', code: 'IntlBackslash', keyCode: 0 }, false],
    ['the letter t', { key: 't', code: 'KeyT', keyCode: 84 }, false],
  ])('%s', (_, press, expected) => expect(isTab(press)).toBe(expected));
});

describe('escapeCancels', () => {
  // A key press as the question's handler sees it, noting whether it was marked handled.
  const keyPress = (key: string, defaultPrevented = false): EscapePress & { defaultPrevented: boolean } => ({
    key,
    defaultPrevented,
    preventDefault() {
      this.defaultPrevented = true;
    },
  });
  it.each<[string, EscapePress, { cancelled: number; handled: boolean }]>([
    ['Escape cancels once and comes out handled', keyPress('Escape'), { cancelled: 1, handled: true }],
    ['an Escape already handled is left alone', keyPress('Escape', true), { cancelled: 0, handled: true }],
    ['another key is left alone', keyPress('Enter'), { cancelled: 0, handled: false }],
  ])('%s', (_, e, expected) => {
    let cancelled = 0;
    escapeCancels(() => cancelled++)(e);
    expect({ cancelled, handled: e.defaultPrevented }).toEqual(expected);
  });
});
