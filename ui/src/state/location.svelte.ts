// Folder suggestions for the location field. A key only changes the value: what was
// listed for other text is put away at once, and the folder is listed when typing
// pauses (SUGGEST_PAUSE_MS after the value, caret or hidden option last changed). An
// answer is dropped when the value, caret or option changed since it was asked, or a
// newer request went out, so a slow folder never shows stale suggestions and each key
// reaches the field without waiting for any listing. Also the field's folder dialog.
import { untrack } from 'svelte';
import type { TypedBridge } from '../lib/bridge';
import {
  chooseSuggestion,
  listsWholeValue,
  matchingNames,
  segmentAt,
  type SuggestionContext,
} from '../lib/location/location';

export const SUGGEST_PAUSE_MS = 250;
export const SUGGESTIONS_SHOWN = 80;

/** What a listing is asked for. */
interface Ask {
  value: string;
  caret: number;
  includeHidden: boolean;
}

const sameAsk = (a: Ask, b: Ask) => a.value === b.value && a.caret === b.caret && a.includeHidden === b.includeHidden;

export class LocationSuggestions {
  /** the suggestions for the text as it is now; empty while typing goes on */
  suggestions = $state.raw<string[]>([]);
  active = $state(0);
  open = $state(false);
  hint = $state('');
  /** the value came from the folder dialog: the list stays shut until the user types */
  browsed = $state(false);
  focused = false;

  /** the latest value, caret and option the field reported: listed, or to be listed */
  #latest: Ask | null = null;
  #request = 0;
  #context: SuggestionContext | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly bridge: TypedBridge) {}

  get caret(): number {
    return this.#latest?.caret ?? 0;
  }

  get shown(): string[] {
    return this.suggestions.slice(0, SUGGESTIONS_SHOWN);
  }

  /**
   * The value, caret or hidden option is now this: what was listed for other text is
   * put away, and the folder is listed once they stay unchanged for the pause.
   */
  schedule(value: string, caret: number, includeHidden: boolean): void {
    const ask = { value, caret, includeHidden };
    if (this.#latest !== null && sameAsk(ask, this.#latest)) return;
    this.#latest = ask;
    this.#request++;
    untrack(() => this.#putAway());
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#refresh(ask);
    }, SUGGEST_PAUSE_MS);
  }

  /** Lists the folder for `ask` now; the answer is kept only if nothing changed meanwhile. */
  async #refresh(ask: Ask): Promise<void> {
    const request = ++this.#request;
    const current = () => request === this.#request && this.#latest !== null && sameAsk(ask, this.#latest);
    const { value, caret, includeHidden } = ask;
    const segment = segmentAt(value, caret);
    let names: string[] | null = null;
    let context: SuggestionContext | null = null;
    if (listsWholeValue(value, caret)) {
      try {
        names = await this.bridge.invoke('list_directory', { path: value, includeHidden });
        context = { start: value.length, end: value.length, append: true };
      } catch {
        // not a folder of its own: its parent is listed below
      }
      if (!current()) return;
    }
    if (names === null) {
      try {
        const listed = await this.bridge.invoke('list_directory', { path: segment.base, includeHidden });
        if (!current()) return;
        names = matchingNames(listed, segment.typed);
        context = { start: segment.start, end: segment.end, append: false };
      } catch {
        if (!current()) return;
        this.hint = segment.base === '.' && value === '' ? '' : 'No suggestions';
        return;
      }
    }
    this.suggestions = names;
    this.#context = context;
    this.active = 0;
    this.open = !this.browsed && this.focused && names.length > 0;
  }

  move(step: 1 | -1): void {
    if (this.shown.length === 0) return;
    this.open = true;
    this.active = Math.max(0, Math.min(this.shown.length - 1, this.active + step));
  }

  /** The new value and caret for a chosen suggestion (the long form when that folder exists). */
  async choose(value: string, name: string, includeHidden: boolean): Promise<{ value: string; caret: number }> {
    const segment = segmentAt(value, this.caret);
    const context = this.#context ?? { start: segment.start, end: segment.end, append: false };
    const choice = chooseSuggestion(value, context, name);
    let next = { value: choice.short, caret: choice.short.length };
    if (choice.long !== choice.short) {
      try {
        await this.bridge.invoke('list_directory', { path: choice.long, includeHidden });
        next = { value: choice.long, caret: choice.caretInLong };
      } catch {
        // the rest does not continue the chosen folder: the short form is taken
      }
    }
    this.open = false;
    this.browsed = false;
    return next;
  }

  /** The native folder dialog, opened at `path` when there is one: the chosen folder, or null. */
  async chooseFolder(path: string): Promise<string | null> {
    let chosen: string | string[] | null;
    try {
      chosen = await this.bridge.invoke('plugin:dialog|open', {
        options: { directory: true, multiple: false, ...(path ? { defaultPath: path } : {}) },
      });
    } catch {
      return null;
    }
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    return typeof folder === 'string' ? folder : null;
  }

  /**
   * Escape: the list closes, and the listing still to come for the text as it is (its
   * pause not yet over, or its answer not yet in) is called off, so it cannot open the
   * list again. The next change of the text, caret or option lists anew.
   */
  dismiss(): void {
    this.dispose();
    this.open = false;
  }

  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#request++;
  }

  // Each write is skipped when it changes nothing, so the keys after the first of a
  // burst touch no state.
  #putAway(): void {
    this.#context = null;
    if (this.suggestions.length > 0) this.suggestions = [];
    if (this.open) this.open = false;
    if (this.hint !== '') this.hint = '';
  }
}
