// Location field rules: the segment under the caret, what choosing a suggestion
// makes of the value, and the folder-wise Backspace. Only "/" separates (lib/paths).
import { SEPARATOR, isBlank, isSeparator, lastSeparator, withoutTrailingSeparators } from '../paths/paths';

export interface Segment {
  start: number;
  end: number;
  /** the folder to list: "." for a segment at the very start */
  base: string;
  typed: string;
}

export function segmentAt(value: string, caret: number): Segment {
  const at = Math.max(0, Math.min(value.length, caret));
  const start = lastSeparator(value, at) + 1;
  const next = value.indexOf(SEPARATOR, at);
  const end = next < 0 ? value.length : next;
  return { start, end, base: start === 0 ? '.' : value.slice(0, start), typed: value.slice(start, at) };
}

/** The value itself is listed first when the caret ends it and it reads as a folder. */
export function listsWholeValue(value: string, caret: number): boolean {
  if (value === '' || caret < value.length) return false;
  return !isSeparator(value[value.length - 1]);
}

export function matchingNames(names: string[], typed: string): string[] {
  const lower = typed.toLowerCase();
  return names.filter((name) => name.toLowerCase().startsWith(lower));
}

/** Where the suggestions of the last answer go in the value. */
export interface SuggestionContext {
  start: number;
  end: number;
  /** the suggestions extend the whole value as a folder */
  append: boolean;
}

export interface Choice {
  short: string;
  long: string;
  /** caret position when the long candidate (with its rest) is taken */
  caretInLong: number;
}

export function chooseSuggestion(value: string, ctx: SuggestionContext, name: string): Choice {
  let prefix = value.slice(0, ctx.start);
  if (ctx.append && !isSeparator(prefix[prefix.length - 1])) prefix += SEPARATOR;
  const rest = ctx.append ? '' : value.slice(ctx.end);
  const chosen = prefix + withoutTrailingSeparators(name);
  // A search trims the location as typed: a chosen folder whose name ends in blanks
  // ends the value with a separator, which keeps them.
  const short = isBlank(chosen[chosen.length - 1]) ? chosen + SEPARATOR : chosen;
  if (rest === '') return { short, long: short, caretInLong: short.length };
  const sep = isSeparator(rest[0]) ? '' : SEPARATOR;
  return { short, long: chosen + sep + rest, caretInLong: chosen.length };
}

/**
 * Backspace at the end of a value ending in separators removes them and the last
 * name before them ("/home/user/" → "/home/"); null when ordinary deletion applies.
 */
export function backspaceFolder(value: string, selectionStart: number, selectionEnd: number): string | null {
  if (selectionStart !== selectionEnd || selectionEnd !== value.length || value.length <= 1) return null;
  if (!isSeparator(value[value.length - 1])) return null;
  const trimmed = withoutTrailingSeparators(value);
  const last = lastSeparator(trimmed);
  if (last < 0) return null;
  return trimmed.slice(0, last + 1);
}
