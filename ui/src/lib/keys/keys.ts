// The page's keys. The keyboard table (`keyAction`): one key press in, at most one
// action out; the first matching row wins, and every action returned has its key's
// default suppressed; `describeTarget` reads what the table needs of the key's target.
// Beside it, the keys of single controls and questions: `isTab`, Tab and Shift+Tab as
// WebKitGTK reports them, and `escapeCancels`, the Escape of a question (the plugin
// manager's and the presets' questions), which answers it as its Cancel does.
import type { LayoutMode, PaneView } from '../layout/layout';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
  /** from an input, text area, select or editable element */
  inField: boolean;
  /** from inside an open dialog, drawer, menu or popover, or while a modal dialog is open */
  inOverlay: boolean;
  /** from a button or link that Enter presses (every one but the result rows, whose Enter moves through the hits) */
  onButton: boolean;
}

export interface KeyContext {
  regexMode: boolean;
  paneView: PaneView;
  hitSelected: boolean;
  effective: LayoutMode;
  rowsHeld: boolean;
}

export type KeyAction =
  | { kind: 'layout'; mode: LayoutMode }
  | { kind: 'toggle-tester' }
  | { kind: 'show-results' }
  | { kind: 'match-in-file'; step: 1 | -1 }
  | { kind: 'open-preview' }
  | { kind: 'start-search' }
  | { kind: 'move-hit'; step: 1 | -1 };

const LAYOUT_KEYS: Record<string, LayoutMode> = { '1': 'focus', '2': 'split', '3': 'full' };

export function keyAction(e: KeyPress, ctx: KeyContext): KeyAction | null {
  // Keys meant for an overlay, or already handled by a control, are not shortcuts.
  if (e.defaultPrevented || e.inOverlay) return null;
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && !e.shiftKey && Object.hasOwn(LAYOUT_KEYS, e.key)) return { kind: 'layout', mode: LAYOUT_KEYS[e.key] };
  if (ctrl && e.shiftKey && e.key.toLowerCase() === 'r' && ctx.regexMode) return { kind: 'toggle-tester' };
  if (e.key === 'Escape' && ctx.paneView === 'preview') return { kind: 'show-results' };
  if (e.inField) return null;
  if (e.key === 'Enter' && e.onButton) return null;
  const back = e.shiftKey ? -1 : 1;
  if ((e.key === 'Enter' || e.key === 'F4') && ctx.hitSelected && (ctx.paneView === 'preview' || ctx.effective !== 'focus')) {
    return { kind: 'match-in-file', step: back };
  }
  if (e.key === 'Enter' && ctx.hitSelected && ctx.paneView === 'results') return { kind: 'open-preview' };
  if (e.key === 'Enter') return { kind: 'start-search' };
  if (!ctx.rowsHeld) return null;
  if ((e.key === 'n' || e.key === 'N') && !ctrl && !e.altKey) return { kind: 'move-hit', step: back };
  if (e.key === 'ArrowDown') return { kind: 'move-hit', step: 1 };
  if (e.key === 'ArrowUp') return { kind: 'move-hit', step: -1 };
  return null;
}

/**
 * Whether a key press is Tab, with or without Shift. WebKitGTK names Shift+Tab's key
 * (X's ISO_Left_Tab) "Unidentified", but still reports the Tab key's code and key code.
 */
export function isTab(e: Pick<KeyboardEvent, 'key' | 'code' | 'keyCode'>): boolean {
  return e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
}

/** What a question's Escape reads of the key press, and marks on it. */
export type EscapePress = Pick<KeyboardEvent, 'key' | 'defaultPrevented' | 'preventDefault'>;

/**
 * The keydown handler of a question that Escape answers as its Cancel does, through
 * `cancel`. A key already handled (by a control inside, say) is left alone, and the one
 * it answers is marked handled, so nothing beneath the question acts on it too.
 *
 *     <div role="alertdialog" onkeydown={escapeCancels(() => request.answer(false))}>
 */
export function escapeCancels(cancel: () => void): (e: EscapePress) => void {
  return (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    e.preventDefault();
    cancel();
  };
}

const OVERLAY_SELECTOR = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"], [data-overlay]';

/** Marks the result rows: buttons whose Enter is the page's move through the hits. */
export const HIT_ROW_ATTRIBUTE = 'data-hit-row';

/** Reads the facts about the key's target the table needs. */
export function describeTarget(
  target: EventTarget | null,
  doc: Document = document,
): { inField: boolean; inOverlay: boolean; onButton: boolean } {
  // Keys behind a modal dialog belong to it, wherever the focus has fallen meanwhile.
  const modalOpen = doc.querySelector('[aria-modal="true"]') !== null;
  const el = target instanceof Element ? target : null;
  if (!el) return { inField: false, inOverlay: modalOpen, onButton: false };
  const inField =
    el instanceof HTMLInputElement ||
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement ||
    (el instanceof HTMLElement && el.isContentEditable);
  const pressable = el.closest('button, a[href], summary');
  return {
    inField,
    inOverlay: modalOpen || el.closest(OVERLAY_SELECTOR) !== null,
    onButton: pressable !== null && !pressable.hasAttribute(HIT_ROW_ATTRIBUTE),
  };
}
