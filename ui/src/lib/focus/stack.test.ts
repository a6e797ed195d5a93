// The drawing order of open dialogs: the last opened on top with its layer, beneath a
// question that must be answered first; and the levels that draw the layers in that order.
import { describe, expect, it } from 'vitest';
import { openOnTop, stackLevels } from './stack';

describe('openOnTop', () => {
  // A dialog is named by its layer, a dot, and itself: "manager.confirm" lies in the manager's layer.
  const layer = (dialog: string) => dialog.split('.')[0];
  // The first start's consent question is answered first.
  const answersFirst = (dialog: string) => dialog.endsWith('lock');
  it.each<[string, string[], string, string[]]>([
    ['the first dialog', [], 'about', ['about']],
    ['a dialog opened over another goes on top of it', ['manager'], 'cheat', ['manager', 'cheat']],
    ['and over one with a higher level of its own', ['settings'], 'consent', ['settings', 'consent']],
    ['a question inside a layer beneath brings its layer on top', ['manager', 'cheat'], 'manager.confirm', ['cheat', 'manager', 'manager.confirm']],
    ['a question inside the top layer stays in it', ['cheat', 'manager'], 'manager.confirm', ['cheat', 'manager', 'manager.confirm']],
    ['a dialog opened over the first start\'s question goes beneath it', ['consent.lock'], 'about', ['about', 'consent.lock']],
    ['and beneath it over the others', ['manager', 'consent.lock'], 'about', ['manager', 'about', 'consent.lock']],
    ['the question that is answered first goes over everything', ['manager', 'about'], 'consent.lock', ['manager', 'about', 'consent.lock']],
  ])('%s', (_, stack, item, expected) => expect(openOnTop(stack, item, layer, answersFirst)).toEqual(expected));
});

describe('stackLevels', () => {
  it.each<[string, number[], number[]]>([
    ['no layers', [], []],
    ['one layer keeps its level', [46], [46]],
    ['a layer above one with a lower level keeps its own', [46, 48], [46, 48]],
    ['a layer above one with a higher level goes just above it', [48, 46], [48, 49]],
    ['a layer above one of the same level goes just above it', [48, 48], [48, 49]],
    ['each layer goes above all beneath it', [48, 46, 49], [48, 49, 50]],
  ])('%s', (_, own, expected) => expect(stackLevels(own)).toEqual(expected));
});
