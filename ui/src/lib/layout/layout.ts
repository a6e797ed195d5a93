// Layout rules of the page: which layout the window can show at its width, where
// the right pane goes, and how far the resizer may move it.

export type LayoutMode = 'focus' | 'split' | 'full';
export type PaneView = 'results' | 'preview';

// One source of truth for the breakpoints: media queries, never innerWidth, so
// fractional widths cannot disagree with the style sheet.
export const COMPACT_QUERY = '(max-width: 849px)';
export const WIDE_QUERY = '(min-width: 1100px)';
/** At or above this width the filters column is taken out of the resizer's room. */
export const FILTERS_ROOM_MIN_WIDTH = 1200;

export const FILTERS_WIDTH = 280;
export const RESIZER_WIDTH = 8;
export const PANE_MIN = 260;
export const DEFAULT_PREVIEW_WIDTH = 360;

export function effectiveLayout(chosen: LayoutMode, compact: boolean, wide: boolean): LayoutMode {
  if (compact) return 'focus';
  if (chosen === 'full' && !wide) return 'split';
  return chosen;
}

export function availableModes(compact: boolean, wide: boolean): LayoutMode[] {
  if (compact) return ['focus'];
  return wide ? ['focus', 'split', 'full'] : ['focus', 'split'];
}

export function canSetLayout(mode: LayoutMode, compact: boolean, wide: boolean): boolean {
  if (compact && mode !== 'focus') return false;
  if (mode === 'full' && !wide) return false;
  return true;
}

export function rightPaneShown(effective: LayoutMode, pane: PaneView, testerOpen: boolean): boolean {
  return effective !== 'focus' || pane === 'preview' || testerOpen;
}

export interface ResizeGeometry {
  /** right edge and width of the workspace, in window pixels */
  workspaceRight: number;
  workspaceWidth: number;
  pointerX: number;
  chosen: LayoutMode;
  /** the window was at least 1200 px wide when the drag started */
  wideAtStart: boolean;
}

/** The right pane's width while dragging the resizer. */
export function resizedWidth(g: ResizeGeometry): number {
  const filters = g.chosen === 'full' && g.wideAtStart ? FILTERS_WIDTH : 0;
  const room = Math.max(0, g.workspaceWidth - filters - RESIZER_WIDTH);
  const upper = Math.max(PANE_MIN, room - PANE_MIN);
  return Math.min(upper, Math.max(PANE_MIN, g.workspaceRight - g.pointerX));
}
