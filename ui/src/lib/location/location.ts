// Location field rules: which separator a path uses, the segment under the caret,
// what choosing a suggestion makes of the value, and the folder-wise Backspace.

const isSep = (c: string | undefined) => c === '/' || c === '\\';
const DRIVE = /^[A-Za-z]:/;

/** Backslashes for a path holding one or starting with a drive letter; else "/". */
export function separatorFor(value: string): '/' | '\\' {
  return value.includes('\\') || DRIVE.test(value) ? '\\' : '/';
}

export function isDriveDesignator(value: string): boolean {
  return /^[A-Za-z]:[\\/]?$/.test(value);
}

export interface Segment {
  start: number;
  end: number;
  /** the folder to list: "." for a segment at the very start */
  base: string;
  typed: string;
}

export function segmentAt(value: string, caret: number): Segment {
  const at = Math.max(0, Math.min(value.length, caret));
  let start = 0;
  for (let i = at - 1; i >= 0; i--) {
    if (isSep(value[i])) {
      start = i + 1;
      break;
    }
  }
  if (DRIVE.test(value)) start = Math.max(start, 2);
  let end = value.length;
  for (let i = at; i < value.length; i++) {
    if (isSep(value[i])) {
      end = i;
      break;
    }
  }
  return { start, end, base: start === 0 ? '.' : value.slice(0, start), typed: value.slice(start, Math.max(start, at)) };
}

/** The value itself is listed first when the caret ends it and it reads as a folder. */
export function listsWholeValue(value: string, caret: number): boolean {
  if (value === '' || caret < value.length) return false;
  return !isSep(value[value.length - 1]) || isDriveDesignator(value);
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
  if (ctx.append && !isSep(prefix[prefix.length - 1])) prefix += separatorFor(value);
  const rest = ctx.append ? '' : value.slice(ctx.end);
  const bare = name.replace(/[\\/]+$/, '');
  const short = prefix + bare;
  if (rest === '') return { short, long: short, caretInLong: short.length };
  const sep = isSep(rest[0]) ? '' : separatorFor(prefix || value);
  return { short, long: short + sep + rest, caretInLong: short.length };
}

/**
 * Backspace at the end of a value ending in separators removes them and the last
 * name before them ("/home/user/" → "/home/"); null when ordinary deletion applies.
 */
export function backspaceFolder(value: string, selectionStart: number, selectionEnd: number): string | null {
  if (selectionStart !== selectionEnd || selectionEnd !== value.length || value.length <= 1) return null;
  if (!isSep(value[value.length - 1])) return null;
  const trimmed = value.replace(/[\\/]+$/, '');
  const last = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (last < 0) return null;
  return trimmed.slice(0, last + 1);
}
