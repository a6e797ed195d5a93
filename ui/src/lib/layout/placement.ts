// Where a drop-down (a "..." menu, the Presets popover, a list of choices) shows: by
// the control that opened it, and always whole inside the window, at every width and
// height. One rule for all of them, so no menu can open past an edge that another
// already avoids.
//
//     <div class="tp-menu" {@attach keepInWindow(() => button)}>...</div>

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

/** Window coordinates of a drop-down's top-left corner, and the most room it may take. */
export interface Placement {
  left: number;
  top: number;
  maxWidth: number;
  maxHeight: number;
}

/** Room kept free between a drop-down and the window's edges, in px. */
export const EDGE_ROOM = 8;
/** Space between the opening control and its drop-down, in px. */
export const ANCHOR_GAP = 4;

/** Which edges line up: the drop-down's right edge under the control's ('end') or its left edge ('start'). */
export type Align = 'end' | 'start';

/**
 * Under the anchor, lined up with it as `align` says, then moved sideways just enough
 * to keep `EDGE_ROOM` from both edges (narrowed when the window is narrower still).
 * Above the anchor only when it does not fit below and there is more room above; when
 * it fits on neither side it gets the larger side's height and scrolls.
 */
export function dropPlacement(anchor: Box, size: Size, win: Size, align: Align = 'end'): Placement {
  const maxWidth = Math.max(0, win.width - 2 * EDGE_ROOM);
  const width = Math.min(size.width, maxWidth);
  const wanted = align === 'end' ? anchor.right - width : anchor.left;
  const left = Math.max(EDGE_ROOM, Math.min(wanted, win.width - EDGE_ROOM - width));

  const below = Math.max(0, win.height - EDGE_ROOM - (anchor.bottom + ANCHOR_GAP));
  const above = Math.max(0, anchor.top - ANCHOR_GAP - EDGE_ROOM);
  const down = size.height <= below || below >= above;
  const maxHeight = down ? below : above;
  const top = down ? anchor.bottom + ANCHOR_GAP : anchor.top - ANCHOR_GAP - Math.min(size.height, maxHeight);
  return { left, top, maxWidth, maxHeight };
}

/**
 * An attachment that places its drop-down by `anchor` with `dropPlacement` when it opens,
 * and again whenever the window is resized or anything under it scrolls. The drop-down
 * is positioned (absolute or fixed) by its own style; this sets its left and top,
 * measured against whatever box it is positioned in, and hands its room to the style
 * as `--drop-max-width` and `--drop-max-height` (which `.tp-menu` obeys).
 */
export function keepInWindow(anchor: () => Element | null | undefined, align: Align = 'end') {
  return (menu: HTMLElement) => {
    const place = () => {
      const from = anchor();
      if (!from || !menu.isConnected) return;
      const style = menu.style;
      style.right = style.bottom = 'auto';
      style.left = style.top = '0px';
      style.removeProperty('--drop-max-width');
      style.removeProperty('--drop-max-height');
      // Where the drop-down's box starts when it sits at 0, 0: its positioning box,
      // wherever that is (the window, a row moved by a transform, the opening control).
      const origin = menu.getBoundingClientRect();
      const at = dropPlacement(from.getBoundingClientRect(), origin, { width: innerWidth, height: innerHeight }, align);
      style.setProperty('--drop-max-width', `${at.maxWidth}px`);
      style.setProperty('--drop-max-height', `${at.maxHeight}px`);
      style.left = `${at.left - origin.left}px`;
      style.top = `${at.top - origin.top}px`;
    };
    // Its own scrolling (a list inside it) moves nothing it is placed by.
    const scrolled = (e: Event) => {
      if (!(e.target instanceof Node && menu.contains(e.target))) place();
    };
    place();
    addEventListener('resize', place);
    addEventListener('scroll', scrolled, true);
    return () => {
      removeEventListener('resize', place);
      removeEventListener('scroll', scrolled, true);
    };
  };
}
