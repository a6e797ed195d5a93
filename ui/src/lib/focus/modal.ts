// Modal dialogs hold the focus: a dialog takes it when it opens (unless one of its
// own fields already took it), Tab and Shift+Tab go round its controls and never
// leave it, showing the focus ring on each, focus that lands behind it or drops to
// nowhere is brought back to the control inside that had it last (one that went away
// with it hands the keys on, as an opener gone does below), and when it closes the
// keys return to the control that opened it, with its ring. Wherever the page moves
// the keys for the user it does so through `giveKeys`. Only the topmost open dialog does
// this, so a question asked over a dialog holds the focus until it is answered. The
// topmost is the one drawn on top: a dialog opened over another is drawn over it, its
// layer raised above the other's when its own level is lower (see `stack.ts`), and
// one that must be answered first (`data-answer-first`) stays over those opened after
// it. Tab goes on from the control that had the focus last also when the focus fell
// from it onto the list or dialog around it, as it does from a button disabled by its
// own work. That list or dialog holds the keys until the work is over (`holdKeysFor`):
// they then go back to the button, or, when it went away, as below.
//
// The opener is the control last pressed or focused before the dialog opened, noted
// by `followKeys` from the page's start: a pressed control need not take the
// focus, and a menu that opened a dialog has often closed, taking its focused item
// along, before the dialog shows. When the opener is gone or disabled by the time the
// dialog closes, the focus goes to the first control of its nearest ancestor still
// shown, such as the button of the menu that held it. A dialog that had the keys on
// itself (as it takes them when it opens, or after a press on its text) gets them back
// on its first control, so that they land on a control with its ring.
//
// Outside the dialogs the page does the same for a control that goes away or is
// disabled with the keys ("Re-index file?" turning into the disabled "Queued for
// re-index"): once the page has taken in the change, unless it gave them somewhere
// itself, they go to the first control of its nearest ancestor still shown, or, inside
// a part that takes its own lost keys (`takeLostKeys`: an open menu, which closes and
// gives them to its button), to that part. A part shown beside the page and closed by
// the user (the regex tester) gives them back to its opener as a dialog does
// (`returnKeys`); a part whose outcome shows a better place gives them there itself,
// when they fell (`keysFell`).
//
//     followKeys(document);  // once, before any dialog opens
//     <div role="dialog" aria-modal="true" tabindex="-1" {@attach holdFocus}>
import { isTab } from '../keys/keys';
import { openOnTop, stackLevels } from './stack';

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]';

/** The open modal dialogs in the order they are drawn, the topmost last. */
let held: HTMLElement[] = [];

/** The layer each open dialog is drawn in: its outermost element with a stacking level of its own. */
const layerOf = new Map<HTMLElement, HTMLElement>();

/** Each layer of an open dialog: its own stacking level, and its inline one to give back. */
const ownLevels = new Map<HTMLElement, { level: number; inline: string }>();

const answersFirst = (dialog: HTMLElement) => dialog.hasAttribute('data-answer-first');

/** Notes the layer `dialog` is drawn in and, when it is a new one, the layer's own level. */
function noteLayer(dialog: HTMLElement): void {
  let layer = dialog;
  for (let up: HTMLElement | null = dialog; up && up !== up.ownerDocument.body; up = up.parentElement) {
    if (getComputedStyle(up).zIndex !== 'auto') layer = up;
  }
  layerOf.set(dialog, layer);
  if (ownLevels.has(layer)) return;
  ownLevels.set(layer, { level: Number(getComputedStyle(layer).zIndex) || 0, inline: layer.style.zIndex });
}

/** Draws the layers of the open dialogs in the order of `held`; a layer no dialog holds gets its own level back. */
function restack(): void {
  const order = [...new Set(held.map((dialog) => layerOf.get(dialog)!))];
  const levels = stackLevels(order.map((layer) => ownLevels.get(layer)!.level));
  order.forEach((layer, i) => {
    const own = ownLevels.get(layer)!;
    layer.style.zIndex = levels[i] === own.level ? own.inline : String(levels[i]);
  });
  for (const [layer, own] of ownLevels) {
    if (order.includes(layer)) continue;
    layer.style.zIndex = own.inline;
    ownLevels.delete(layer);
  }
}

/** A control that may open a dialog, with its ancestors as they were when it was used. */
interface Opener {
  control: HTMLElement;
  ancestors: HTMLElement[];
}

const WITH_RING: FocusOptions & { focusVisible: boolean } = { focusVisible: true };

/**
 * Gives the keys to `control` for the user (a key moved them, or what had them closed or
 * went away): the control shows its focus ring whatever the user did before, and Tab
 * goes on from it. After a pointer press WebKitGTK would not count a script's `focus()`
 * as keyboard focus, and a control that kept the focus through a press would have Tab
 * go on from the point pressed inside it, so it is focused afresh.
 */
export function giveKeys(control: HTMLElement): void {
  if (control.ownerDocument.activeElement === control) control.blur();
  control.focus(WITH_RING);
}

/**
 * Whether the keys are on no control: on the page's body, or on a dialog itself, which
 * draws no ring (the control that had them went away).
 */
export function keysFell(doc: Document): boolean {
  const active = doc.activeElement;
  return active === null || active === doc.body || active.matches('[aria-modal="true"]');
}

/** The control last pressed or focused, outside any dialog still opening. */
let lastUsed: Opener | null = null;

/** `control` with its ancestors as they are now. */
function used(control: HTMLElement): Opener {
  const ancestors: HTMLElement[] = [];
  for (let up = control.parentElement; up; up = up.parentElement) ancestors.push(up);
  return { control, ancestors };
}

/** Whether `el` is shown, enabled and not behind an inert part of the page. */
function canTakeFocus(el: HTMLElement): boolean {
  return el.isConnected && !(el as HTMLButtonElement).disabled && !el.closest('[inert]') && el.getClientRects().length > 0;
}

/** What Tab may reach inside `within`, in document order. */
function tabStops(within: HTMLElement): HTMLElement[] {
  return [...within.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && canTakeFocus(el));
}

/**
 * The stop Tab (or Shift+Tab, `back`) moves to from `current`, going round. From a
 * point that is no stop (the dialog itself, a list holding the focus, a button just
 * disabled) it goes on from where that point lies: `precedes` tells the stops before it.
 */
export function nextStop<T>(stops: T[], current: T | null, back: boolean, precedes: (stop: T) => boolean = () => false): T | undefined {
  if (stops.length === 0) return undefined;
  const at = current === null ? -1 : stops.indexOf(current);
  if (at !== -1) return stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
  const before = stops.filter(precedes).length;
  return stops[(back ? before - 1 + stops.length : before) % stops.length];
}

/**
 * Where the keys go back to, to `opener` (the control that opened a dialog now closing,
 * or one that had them and went away): the control itself, else the first control
 * inside it (it was a list or dialog that held the keys itself), else the first of its
 * nearest ancestor still shown; inside `beneath`, the dialog still open under the
 * closing one or holding the keys, when there is one. None when nothing fits.
 */
function returnPoint(opener: Opener, beneath: HTMLElement | undefined): HTMLElement | undefined {
  const inside = (el: HTMLElement) => beneath === undefined || beneath.contains(el);
  const { control } = opener;
  if (control.tabIndex >= 0 && canTakeFocus(control) && inside(control)) return control;
  for (const around of [control, ...opener.ancestors]) {
    if (!around.isConnected) continue;
    if (!inside(around)) return undefined;
    const stop = tabStops(around)[0];
    if (stop) return stop;
  }
  return undefined;
}

/** The wait of each list or dialog holding the keys for a control, one at a time. */
const waits = new WeakMap<HTMLElement, MutationObserver>();

/**
 * Holds the keys on `holder`, the list or dialog around `control`, while `control`, which
 * had them, is disabled by its own work (the engine drops them to nowhere, and a list
 * would close), and gives them back with their ring once the work is over: to `control`
 * when it is enabled again, else, when it went away, to the first control of its nearest
 * ancestor still shown inside `holder`. Keys moved elsewhere meanwhile stay there.
 */
export function holdKeysFor(control: HTMLElement, holder: HTMLElement): void {
  const doc = holder.ownerDocument;
  const noted = used(control);
  waits.get(holder)?.disconnect();
  const settle = () => {
    if (waits.get(holder) !== wait) return;
    if (doc.activeElement === holder && control.isConnected && (control as HTMLButtonElement).disabled) return;
    wait.disconnect();
    waits.delete(holder);
    if (doc.activeElement !== holder) return;
    const back = returnPoint(noted, holder);
    if (back) giveKeys(back);
  };
  // Looked at once the page has taken in the change: where it gives the keys itself as
  // the work's outcome shows (the next row after an uninstall) goes first.
  const wait = new MutationObserver(() => setTimeout(settle, 0));
  wait.observe(holder, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  waits.set(holder, wait);
  holder.focus();
}

/**
 * Makes a part of the page shown beside the rest and closed by the user (the regex
 * tester) give the keys back, as it goes with them, to the control that opened it: the
 * control last pressed or focused before it showed, or as `returnPoint` says.
 */
export function returnKeys(part: HTMLElement): () => void {
  const doc = part.ownerDocument;
  const opener = lastUsed && !part.contains(lastUsed.control) ? lastUsed : null;
  return () => {
    // Gone by now, the part took the keys along to the page's body.
    if (!opener || held.length > 0 || !keysFell(doc)) return;
    const back = returnPoint(opener, undefined);
    if (back) giveKeys(back);
  };
}

/** The parts of the page that take the keys lost inside them themselves, with how. */
const keepers = new Map<HTMLElement, () => void>();

/**
 * Makes `part` take the keys lost by a control inside it outside any dialog through
 * `take` (which leaves them on a control), for as long as it is shown; answers the undoing.
 */
export function takeLostKeys(part: HTMLElement, take: () => void): () => void {
  keepers.set(part, take);
  return () => {
    if (keepers.get(part) === take) keepers.delete(part);
  };
}

/**
 * Notes every control pressed or focused in `doc`, the opener of the next dialog; and
 * hands the keys on when the control outside any dialog that has them goes away or is
 * disabled, dropping them on the page's body.
 */
export function followKeys(doc: Document): () => void {
  const note = (e: Event) => {
    const control = e.target instanceof Element ? e.target.closest<HTMLElement>(FOCUSABLE) : null;
    if (!control) return;
    // A dialog still opening (not held yet) is no opener of itself.
    const dialog = control.closest<HTMLElement>('[aria-modal="true"]');
    if (dialog && !held.includes(dialog)) return;
    lastUsed = used(control);
  };
  const types = ['pointerdown', 'click', 'focusin'] as const;
  for (const type of types) doc.addEventListener(type, note, true);

  // The control outside any dialog that has the keys, with its ancestors then; the
  // page's changes are watched only while there is one.
  let keysAt: Opener | null = null;
  const watch = new MutationObserver(() => fell() && handOnLater());
  const forget = () => {
    keysAt = null;
    watch.disconnect();
  };
  const fell = () => keysAt !== null && held.length === 0 && keysFell(doc) && !canTakeFocus(keysAt.control);
  const handOn = () => {
    if (!fell()) return;
    const lost = keysAt!;
    forget();
    const keeper = [lost.control, ...lost.ancestors].find((el) => el.isConnected && keepers.has(el));
    if (keeper) return keepers.get(keeper)!();
    const back = returnPoint(lost, undefined);
    if (back) giveKeys(back);
  };
  // Looked at once the page has taken in the change: where it gives the keys itself as
  // its outcome shows goes first.
  const handOnLater = () => setTimeout(handOn, 0);
  const keysIn = (e: FocusEvent) => {
    const target = e.target;
    if (!(target instanceof HTMLElement) || target.tabIndex < 0 || target.closest('[aria-modal="true"]')) return forget();
    keysAt = used(target);
    watch.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  };
  // A control disabled with the keys drops them to nowhere; one removed tells nothing,
  // which the watch sees. Keys moved to nowhere from a control still there (a press on
  // the page's text, the window left) were put down by the user.
  const keysOut = (e: FocusEvent) => {
    if (e.relatedTarget !== null || keysAt === null || e.target !== keysAt.control) return;
    if (canTakeFocus(keysAt.control)) forget();
    else handOnLater();
  };
  doc.addEventListener('focusin', keysIn, true);
  doc.addEventListener('focusout', keysOut, true);
  return () => {
    for (const type of types) doc.removeEventListener(type, note, true);
    doc.removeEventListener('focusin', keysIn, true);
    doc.removeEventListener('focusout', keysOut, true);
    forget();
  };
}

export function holdFocus(dialog: HTMLElement): () => void {
  const doc = dialog.ownerDocument;
  const opener = lastUsed && !dialog.contains(lastUsed.control) ? lastUsed : null;
  noteLayer(dialog);
  held = openOnTop(held, dialog, (d) => layerOf.get(d), answersFirst);
  restack();
  const topmost = () => held[held.length - 1] === dialog;
  // The control inside that had the focus last.
  let lastStop: Opener | null = null;
  const stillInside = (el: HTMLElement | null | undefined): el is HTMLElement => !!el && el.isConnected && dialog.contains(el);
  // The focus fell behind the dialog or to nowhere: back to that control, or held for
  // it while it is disabled, or, when it went away, to the control that took its place.
  const takeBack = () => {
    const stop = lastStop?.control;
    if (stillInside(stop) && canTakeFocus(stop)) return stop.focus();
    if (stillInside(stop) && (stop as HTMLButtonElement).disabled) return holdKeysFor(stop, dialog);
    const back = lastStop && returnPoint(lastStop, dialog);
    if (back) giveKeys(back);
    else dialog.focus();
  };
  if (topmost() && !dialog.contains(doc.activeElement)) dialog.focus();

  // Caught before anything else sees it, also when the focus fell on the body.
  const onKey = (e: KeyboardEvent) => {
    if (!isTab(e) || e.ctrlKey || e.altKey || e.metaKey || !topmost()) return;
    e.preventDefault();
    const stops = tabStops(dialog);
    const active = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;
    const last = lastStop?.control;
    const from = active !== null && !stops.includes(active) && stillInside(last) ? last : active;
    const precedes = (stop: HTMLElement) =>
      from !== null && (stop.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    giveKeys(nextStop(stops, from, e.shiftKey, precedes) ?? dialog);
  };
  const onFocusIn = (e: FocusEvent) => {
    const target = e.target as HTMLElement;
    if (!dialog.contains(target)) {
      if (topmost()) takeBack();
    } else if (target.tabIndex >= 0) lastStop = used(target);
  };
  // A press on something that takes no focus (the backdrop of a locked question) drops
  // the focus on the body, and so does a control that goes away with it, which no event
  // tells: the dialog takes it back once the page has taken in the change, which may
  // give it to a control of its own choice.
  const fell = () => {
    const active = doc.activeElement;
    return held.includes(dialog) && topmost() && (active === null || active === doc.body);
  };
  const takeBackLater = () => setTimeout(() => fell() && takeBack(), 0);
  const onFocusOut = (e: FocusEvent) => {
    if (e.relatedTarget === null) takeBackLater();
  };
  const removals = new MutationObserver(() => fell() && takeBackLater());
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('focusin', onFocusIn);
  dialog.addEventListener('focusout', onFocusOut);
  removals.observe(dialog, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('focusin', onFocusIn);
    dialog.removeEventListener('focusout', onFocusOut);
    removals.disconnect();
    held.splice(held.indexOf(dialog), 1);
    layerOf.delete(dialog);
    restack();
    const beneath = held.at(-1);
    // Focus the closing action gave to a control of its own stays there.
    const active = doc.activeElement;
    if (active instanceof HTMLElement && active !== doc.body && !dialog.contains(active)) return;
    const back = (opener && returnPoint(opener, beneath)) ?? beneath;
    if (back) giveKeys(back);
  };
}
