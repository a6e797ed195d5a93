// The web view's local storage, read and written without ever throwing: unreadable
// text counts as absent, and a write that fails (quota, storage turned off) is
// dropped so nothing that writes a preference can block a search.

export function readText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Answers whether the text was stored. */
export function writeText(key: string, text: string): boolean {
  try {
    globalThis.localStorage?.setItem(key, text);
    return true;
  } catch {
    return false;
  }
}
