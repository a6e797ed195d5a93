// Paths as this platform writes them: only "/" separates, and a "\" is an ordinary
// character of a name (`back\slash.txt` is one file). Every place of the page that
// cuts a path into names, or trims and finds its separators, asks here. Blanks are
// judged as the core judges them where it trims a path (`isBlank`).
//
//     fileName('/srv/back\\slash.txt')    // "back\slash.txt"
//     folderPart('/srv/back\\slash.txt')  // "/srv"

export const SEPARATOR = '/';
/** The separator as a byte, for names that are not UTF-8. */
export const SEPARATOR_BYTE = 0x2f;

export const isSeparator = (c: string | undefined): boolean => c === SEPARATOR;

/** The non-empty names between separators, in order. */
export function pathNames(path: string): string[] {
  return path.split(SEPARATOR).filter((name) => name !== '');
}

/** The last name of the path (the whole path when it holds none). */
export function fileName(path: string): string {
  const names = pathNames(path);
  return names.length ? names[names.length - 1] : path;
}

/** The path before its last separator; the whole path when that separator is the first character or there is none. */
export function folderPart(path: string): string {
  const last = path.lastIndexOf(SEPARATOR);
  return last <= 0 ? path : path.slice(0, last);
}

/** The path without the separators it ends with. */
export function withoutTrailingSeparators(path: string): string {
  let end = path.length;
  while (end > 0 && isSeparator(path[end - 1])) end--;
  return path.slice(0, end);
}

/** Where the last separator before `end` stands; -1 when there is none. */
export function lastSeparator(path: string, end = path.length): number {
  return end <= 0 ? -1 : path.lastIndexOf(SEPARATOR, end - 1);
}

// The core trims a location, a name filter or a path to open of the characters with
// Unicode's White_Space property. String.prototype.trim judges otherwise (it keeps
// U+0085 and removes U+FEFF), so a path is never trimmed with it: the page would send
// or name another folder than the one the core then uses.
const BLANK = /^\p{White_Space}$/u;

/** Whether the character `c` is a blank where paths are trimmed. */
export const isBlank = (c: string | undefined): boolean => c !== undefined && BLANK.test(c);

/** `text` without the blanks at its ends, as the core trims it. */
export function trimBlanks(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isBlank(text[start])) start++;
  while (end > start && isBlank(text[end - 1])) end--;
  return text.slice(start, end);
}
