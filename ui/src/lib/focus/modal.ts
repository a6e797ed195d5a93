// Modal dialogs hold the focus: a dialog takes it when it opens (unless one of its
// own fields already took it), Tab and Shift+Tab go round its controls and never
// leave it, focus that lands behind it is brought back, and when it closes the
// focus returns to where it was. Only the topmost open dialog does this, so a
// question asked over a dialog holds the focus until it is answered.
//
//     <div role="dialog" aria-modal="true" tabindex="-1" {@attach holdFocus}>
import { isTab } from '../keys/keys';

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

/** The open modal dialogs, the topmost last. */
const held: HTMLElement[] = [];

/** What Tab may reach inside `dialog`, in document order. */
function tabStops(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !el.closest('[inert]') &&
      el.getClientRects().length > 0,
  );
}

/** The stop Tab (or Shift+Tab, `back`) moves to from `current`, going round. */
export function nextStop<T>(stops: T[], current: T | null, back: boolean): T | undefined {
  if (stops.length === 0) return undefined;
  const at = current === null ? -1 : stops.indexOf(current);
  if (at === -1) return back ? stops[stops.length - 1] : stops[0];
  return stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
}

export function holdFocus(dialog: HTMLElement): () => void {
  const doc = dialog.ownerDocument;
  const before = doc.activeElement;
  held.push(dialog);
  const topmost = () => held[held.length - 1] === dialog;
  if (!dialog.contains(doc.activeElement)) dialog.focus();

  // Caught before anything else sees it, also when the focus fell on the body.
  const onKey = (e: KeyboardEvent) => {
    if (!isTab(e) || e.ctrlKey || e.altKey || e.metaKey || !topmost()) return;
    e.preventDefault();
    const active = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
    (nextStop(tabStops(dialog), active, e.shiftKey) ?? dialog).focus();
  };
  const onFocusIn = (e: FocusEvent) => {
    if (topmost() && !dialog.contains(e.target as Node)) dialog.focus();
  };
  // A press on something that takes no focus (the backdrop of a locked question, or
  // any button in WebKitGTK) drops the focus on the body: the dialog takes it back.
  const onFocusOut = (e: FocusEvent) => {
    if (e.relatedTarget !== null) return;
    setTimeout(() => {
      const active = doc.activeElement;
      if (held.includes(dialog) && topmost() && (active === null || active === doc.body)) dialog.focus();
    }, 0);
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocusIn);
  dialog.addEventListener('focusout', onFocusOut);
  return () => {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('focusin', onFocusIn);
    dialog.removeEventListener('focusout', onFocusOut);
    held.splice(held.indexOf(dialog), 1);
    if (held.length === 0 && before instanceof HTMLElement && before.isConnected) before.focus();
  };
}
