// The web view's local storage, read and written without ever throwing: unreadable
// text counts as absent, and a write that fails (quota, storage turned off) is
// dropped so nothing that writes a preference can block a search. Each call uses
// the page's storage unless handed another (tests hand in one over a map).

/** The page's local storage; none when the web view refuses access to it. */
export function pageStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string, storage: Pick<Storage, 'getItem'> | null = pageStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Answers whether the text was stored. */
export function writeText(key: string, text: string, storage: Pick<Storage, 'setItem'> | null = pageStorage()): boolean {
  try {
    storage?.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}

export function removeText(key: string, storage: Pick<Storage, 'removeItem'> | null = pageStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // what stays is read again next time
  }
}
