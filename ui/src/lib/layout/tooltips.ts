// Tooltips of `title` attributes in the window. WebKitGTK takes the tooltip of what is
// under the pointer only when it looks there: on a real pointer move, or on a move of
// its own that it sends soon after a style update leaves the hovered element without a
// box. Taking a title away is no such case, nor is removing an element from under the
// pointer (the hover passes to the nearest ancestor left, which keeps its box): the old
// tooltip stayed, or came up late, until the pointer moved. `retakeTooltip` makes the
// web view look again: the hovered element loses its box for one style update, which no
// frame draws. `followRemovals` does so whenever the page removes the element under the
// pointer from within something with a title.
//
//     followRemovals(document);     // once, at the start
//     retakeTooltip(document);      // when a title under the pointer was taken away

/** Makes the web view take the tooltip of what is under the pointer again, soon. */
export function retakeTooltip(doc: Document): void {
  // the hover is one chain of ancestors: the innermost comes last in document order
  const hovered = [...doc.querySelectorAll(':hover')].at(-1);
  if (!(hovered instanceof HTMLElement) || hovered === doc.documentElement) return;
  const { style } = hovered;
  const value = style.getPropertyValue('display');
  const priority = style.getPropertyPriority('display');
  style.setProperty('display', 'contents', 'important');
  void getComputedStyle(hovered).display;
  if (value) style.setProperty('display', value, priority);
  else style.removeProperty('display');
}

/** From now on, an element removed from under the pointer leaves no tooltip of its own behind. */
export function followRemovals(doc: Document): () => void {
  // the element the pointer came onto last, while it is in the page
  let pointed: Element | null = null;
  // One look a frame at most, with the frame's own style update: a list the page
  // fills under a resting pointer is not held up by a style update of each removal.
  let retaking = false;
  const retakeSoon = () => {
    if (retaking) return;
    retaking = true;
    requestAnimationFrame(() => {
      retaking = false;
      retakeTooltip(doc);
    });
  };
  // The page's removals are watched only while the pointer is on something with a title.
  const removals = new MutationObserver(() => {
    if (!pointed || pointed.isConnected) return;
    // its tooltip came from it or from a removed ancestor (a title left in the page still holds)
    const titled = pointed.closest('[title]');
    point(null);
    if (titled) retakeSoon();
  });
  const point = (target: Element | null) => {
    pointed = target;
    if (target?.closest('[title]')) removals.observe(doc.documentElement, { childList: true, subtree: true });
    else removals.disconnect();
  };
  const over = (e: PointerEvent) => point(e.target instanceof Element ? e.target : null);
  const out = (e: PointerEvent) => {
    if (e.relatedTarget === null) point(null);
  };
  doc.addEventListener('pointerover', over, true);
  doc.addEventListener('pointerout', out, true);
  return () => {
    removals.disconnect();
    doc.removeEventListener('pointerover', over, true);
    doc.removeEventListener('pointerout', out, true);
  };
}
