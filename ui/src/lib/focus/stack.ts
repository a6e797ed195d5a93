// The order open modal dialogs are drawn in, the topmost last: the one opened last goes
// over the others, so the dialog that holds the keys is the one the user sees. A dialog
// is drawn with its layer (a question asked over the plugin manager lies in the
// manager's), so its whole layer comes over the others with it. A dialog that must be
// answered first (the consent question of the first start) stays over everything opened
// after it: those go beneath it.
//
//     openOnTop(['manager'], 'cheat sheet', layerOf, answersFirst);  // ['manager', 'cheat sheet']
//     stackLevels([48, 46]);                                          // [48, 49]

/**
 * The drawing order once `item` opens over `stack`: the items of its layer (`layer` tells
 * which) go on top with `item` last among them, beneath the layers that hold an item
 * that must be answered first (`answersFirst`), unless its own layer holds one too.
 */
export function openOnTop<T, L>(stack: readonly T[], item: T, layer: (item: T) => L, answersFirst: (item: T) => boolean): T[] {
  const own = layer(item);
  const mine = [...stack.filter((t) => layer(t) === own), item];
  const rest = stack.filter((t) => layer(t) !== own);
  let at = rest.length;
  if (!mine.some(answersFirst)) {
    const pinned = new Set(rest.filter(answersFirst).map(layer));
    while (at > 0 && pinned.has(layer(rest[at - 1]))) at--;
  }
  return [...rest.slice(0, at), ...mine, ...rest.slice(at)];
}

/**
 * The stacking levels to draw layers at, given their own levels in drawing order (the
 * bottom first): each keeps its own level when that is above the one beneath, else it
 * goes just above it.
 */
export function stackLevels(own: readonly number[]): number[] {
  const levels: number[] = [];
  for (const level of own) levels.push(levels.length === 0 ? level : Math.max(level, levels[levels.length - 1] + 1));
  return levels;
}
