// Where drop-downs open: by their control, moved inside the window at any size.
import { describe, expect, it } from 'vitest';
import { dropPlacement, type Align, type Box } from './placement';

const control = (left: number, top: number, width = 30, height = 26): Box => ({ left, top, right: left + width, bottom: top + height });

describe('dropPlacement', () => {
  it.each<[string, Box, [number, number], [number, number], Align, { left: number; top: number; maxWidth: number; maxHeight: number }]>([
    ['under the control, right edges lined up', control(1150, 10), [160, 200], [1200, 800], 'end', { left: 1020, top: 40, maxWidth: 1184, maxHeight: 752 }],
    ['a control near the left edge of a 500 px window: moved right, not past the edge', control(96, 10), [160, 250], [500, 800], 'end', { left: 8, top: 40, maxWidth: 484, maxHeight: 752 }],
    ['a control flush with the right edge: 8 px kept free', control(1170, 10), [160, 200], [1200, 800], 'end', { left: 1032, top: 40, maxWidth: 1184, maxHeight: 752 }],
    ['left edges lined up', control(100, 10), [220, 200], [1200, 800], 'start', { left: 100, top: 40, maxWidth: 1184, maxHeight: 752 }],
    ['left edges lined up near the right edge: moved left', control(1150, 10), [220, 200], [1200, 800], 'start', { left: 972, top: 40, maxWidth: 1184, maxHeight: 752 }],
    ['wider than the window: narrowed to it, 8 px from the left', control(100, 14), [320, 200], [300, 800], 'end', { left: 8, top: 44, maxWidth: 284, maxHeight: 748 }],
    ['the Presets popover of a wide window', control(800, 14, 100), [320, 200], [1200, 800], 'end', { left: 580, top: 44, maxWidth: 1184, maxHeight: 748 }],
    ['no room below but room above: above the control', control(500, 750), [160, 200], [1200, 800], 'end', { left: 370, top: 546, maxWidth: 1184, maxHeight: 738 }],
    ['room on neither side, more below: below, as high as that room', control(500, 80), [160, 300], [1200, 200], 'end', { left: 370, top: 110, maxWidth: 1184, maxHeight: 82 }],
    ['room on neither side, more above: above, from 8 px under the top', control(500, 150), [160, 300], [1200, 200], 'end', { left: 370, top: 8, maxWidth: 1184, maxHeight: 138 }],
  ])('%s', (_, anchor, [width, height], [winWidth, winHeight], align, expected) =>
    expect(dropPlacement(anchor, { width, height }, { width: winWidth, height: winHeight }, align)).toEqual(expected),
  );

  it('keeps a "..." menu whole inside the window at every width from 240 to 1400 px', () => {
    const outside: string[] = [];
    for (let width = 240; width <= 1400; width += 20) {
      // controls anywhere across the window, both alignments
      for (const x of [0, 40, width / 2, width - 30]) {
        for (const align of ['end', 'start'] as const) {
          const at = dropPlacement(control(x, 10), { width: 200, height: 240 }, { width, height: 700 }, align);
          const right = at.left + Math.min(200, at.maxWidth);
          if (at.left < 8 || right > width - 8) outside.push(`${width} px, control at ${x}, ${align}: ${at.left}-${right}`);
        }
      }
    }
    expect(outside).toEqual([]);
  });
});
