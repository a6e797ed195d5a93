// File names that are not UTF-8. The native side shows such a name lossily and
// sends its bytes beside it in base64 (a hit's `path_bytes`); the page sends them
// back to act on the real file, joined to a folder or cut to the file's own name
// here where the text form is joined or cut.
//
//     joinedPathBytes('/srv/', 'bukudHh0')    // the bytes of "/srv/" then those of "n\xe9.txt"
//     fileNameBytes(<bytes of "/srv/n\xe9.txt">)  // the bytes of "n\xe9.txt"

import { SEPARATOR_BYTE } from '../paths/paths';

const isSeparator = (b: number) => b === SEPARATOR_BYTE;

function decode(base64: string): Uint8Array {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

function encode(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** `folder` as UTF-8, then the bytes of `pathBytes` without their leading separators. */
export function joinedPathBytes(folder: string, pathBytes: string): string {
  const head = new TextEncoder().encode(folder);
  const tail = decode(pathBytes);
  let start = 0;
  while (start < tail.length && isSeparator(tail[start])) start++;
  const joined = new Uint8Array(head.length + tail.length - start);
  joined.set(head);
  joined.set(tail.subarray(start), head.length);
  return encode(joined);
}

/** The last name of the path (all of the bytes when it holds none), as `fileName` cuts the text. */
export function fileNameBytes(pathBytes: string): string {
  const bytes = decode(pathBytes);
  let end = bytes.length;
  while (end > 0 && isSeparator(bytes[end - 1])) end--;
  if (end === 0) return pathBytes;
  let start = end;
  while (start > 0 && !isSeparator(bytes[start - 1])) start--;
  return encode(bytes.subarray(start, end));
}

/** The request argument `key` carrying a name's bytes, left out when there are none. */
export function bytesArg<K extends string>(key: K, bytes: string | undefined): Partial<Record<K, string>> {
  return bytes === undefined ? {} : ({ [key]: bytes } as Record<K, string>);
}
