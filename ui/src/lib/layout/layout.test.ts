// Layout by window width and the resizer's clamps.
import { describe, expect, it } from 'vitest';
import { availableModes, canSetLayout, effectiveLayout, resizedWidth, rightPaneShown } from './layout';

// The breakpoints as the page's media queries see them.
const at = (width: number) => ({ compact: width <= 849, wide: width >= 1100 });

describe('layout by width', () => {
  it.each([
    [849, ['focus'], 'focus', false],
    [850, ['focus', 'split'], 'split', false],
    [1099, ['focus', 'split'], 'split', false],
    [1100, ['focus', 'split', 'full'], 'full', true],
  ] as const)('%i px offers %j', (width, modes, fullShows, fullAllowed) => {
    const { compact, wide } = at(width);
    expect(availableModes(compact, wide)).toEqual(modes);
    expect(effectiveLayout('full', compact, wide)).toBe(fullShows);
    expect(canSetLayout('full', compact, wide)).toBe(fullAllowed);
    expect(canSetLayout('split', compact, wide)).toBe(width >= 850);
    expect(canSetLayout('focus', compact, wide)).toBe(true);
  });

  it('shows the chosen full layout again once the window is wide again', () => {
    expect(effectiveLayout('full', at(1150).compact, at(1150).wide)).toBe('full');
    expect(effectiveLayout('full', at(1050).compact, at(1050).wide)).toBe('split');
    expect(effectiveLayout('full', at(1150).compact, at(1150).wide)).toBe('full');
  });

  it.each([
    ['split', 'results', false, true],
    ['focus', 'results', false, false],
    ['focus', 'preview', false, true],
    ['focus', 'results', true, true],
  ] as const)('right pane in %s with %s, tester %s', (layout, pane, tester, shown) =>
    expect(rightPaneShown(layout, pane, tester)).toBe(shown),
  );
});

describe('resizer', () => {
  // The workspace spans the whole window width here.
  const drag = (windowWidth: number, pointerX: number, chosen: 'full' | 'split' = 'full') =>
    resizedWidth({
      workspaceRight: windowWidth,
      workspaceWidth: windowWidth,
      pointerX,
      chosen,
      wideAtStart: windowWidth >= 1200,
    });

  it.each([
    // far right: never below 260
    [1150, 1149, 'full', 260],
    [1200, 1199, 'full', 260],
    // far left: room - 260; the filters column counts only from 1200 px
    [1150, 0, 'full', 1150 - 8 - 260],
    [1200, 0, 'full', 1200 - 280 - 8 - 260],
    [1200, 0, 'split', 1200 - 8 - 260],
    // in between: the distance from the workspace's right edge
    [1200, 800, 'full', 400],
    // room below 520: the upper clamp is 260
    [500, 0, 'split', 260],
    [200, 0, 'split', 260],
  ] as const)('window %i, pointer at %i (%s) -> %i', (width, x, chosen, expected) =>
    expect(drag(width, x, chosen)).toBe(expected),
  );
});
