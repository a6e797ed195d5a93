// Escape in the page's menus and drop-downs: it closes the innermost one open (a menu
// opened inside another, such as a preset row's actions in the Presets menu, before
// the menu around it) and gives the keys back, with their ring, to the button that
// opened it. A key from a dialog that does not hold that menu (a question asked over
// it, a dialog opened over the page) is left to that dialog. The key is caught before
// anything else sees it, wherever the focus is (a pressed item may have dropped it on
// the page), so the page's own Escape does not act on it too. A menu that closes any
// other way with the keys inside it (an item chosen that opens nothing, such as "Copy
// path") gives them to that button as well: they would go with it onto the page's body.
// An item that goes away or is disabled with them has them leave the menu, which then
// closes the same way ("Re-index file?" turning into the disabled "Queued for re-index").
//
//     <div class="tp-menu" {@attach menuKeys(() => button, close)}>...</div>
import { giveKeys, takeLostKeys } from './modal';

/**
 * The menu an Escape closes: the innermost of the `menus` open (the last opened
 * last), unless the key comes from a dialog (`from`) that does not hold it. None when
 * nothing is open.
 */
export function menuToClose<M, D>(menus: readonly M[], from: D | null, holds: (dialog: D, menu: M) => boolean): M | undefined {
  const innermost = menus.at(-1);
  if (innermost === undefined || (from !== null && !holds(from, innermost))) return undefined;
  return innermost;
}

interface OpenMenu {
  menu: HTMLElement;
  opener: () => HTMLElement | undefined;
  close: () => void;
}

/** The menus open now, in the order they opened. */
const openMenus: OpenMenu[] = [];

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  const from = e.target instanceof Element ? e.target.closest<HTMLElement>('[aria-modal="true"]') : null;
  const shut = menuToClose(openMenus, from, (dialog, { menu }) => dialog.contains(menu));
  if (!shut) return;
  e.preventDefault();
  shut.close();
  const button = shut.opener();
  if (button) giveKeys(button);
}

/**
 * Makes the menu it is attached to close on Escape through `close`, the keys going to
 * `opener`, for as long as the menu is shown, and when an item loses them; and gives
 * them to `opener` when it goes with the keys inside it.
 */
export function menuKeys(opener: () => HTMLElement | undefined, close: () => void): (menu: HTMLElement) => () => void {
  return (menu) => {
    const doc = menu.ownerDocument;
    const win = doc.defaultView!;
    const entry: OpenMenu = { menu, opener, close };
    if (openMenus.length === 0) win.addEventListener('keydown', onKey, true);
    openMenus.push(entry);
    // Whether the keys are inside: only their move to somewhere else takes them out. A
    // focused item removed or disabled drops them to nowhere, still the menu's.
    let holdsKeys = menu.contains(doc.activeElement);
    const keysIn = () => (holdsKeys = true);
    const keysOut = (e: FocusEvent) => {
      if (e.relatedTarget instanceof Node && !menu.contains(e.relatedTarget)) holdsKeys = false;
    };
    menu.addEventListener('focusin', keysIn);
    menu.addEventListener('focusout', keysOut);
    const lost = takeLostKeys(menu, close);
    return () => {
      lost();
      openMenus.splice(openMenus.indexOf(entry), 1);
      if (openMenus.length === 0) win.removeEventListener('keydown', onKey, true);
      menu.removeEventListener('focusin', keysIn);
      menu.removeEventListener('focusout', keysOut);
      // Gone by now, the menu took the keys along to the page's body.
      const active = doc.activeElement;
      const button = opener();
      if (holdsKeys && (active === null || active === doc.body) && button?.isConnected) giveKeys(button);
    };
  };
}
