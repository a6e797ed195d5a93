// Folder suggestions for the location field: fetched 90 ms after the value, caret or
// hidden option last changed; an answer older than the latest request is dropped, so
// a slow folder never overwrites newer suggestions. Also the field's folder dialog.
import type { TypedBridge } from '../lib/bridge';
import {
  chooseSuggestion,
  listsWholeValue,
  matchingNames,
  segmentAt,
  type SuggestionContext,
} from '../lib/location/location';

export const SUGGEST_DELAY_MS = 90;
export const SUGGESTIONS_SHOWN = 80;

export class LocationSuggestions {
  suggestions = $state<string[]>([]);
  active = $state(0);
  open = $state(false);
  loading = $state(false);
  hint = $state('');
  /** the value came from the folder dialog: the list stays shut until the user types */
  browsed = $state(false);
  caret = 0;
  focused = false;

  #request = 0;
  #context: SuggestionContext | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly bridge: TypedBridge) {}

  get shown(): string[] {
    return this.suggestions.slice(0, SUGGESTIONS_SHOWN);
  }

  get visibleHint(): string {
    return this.loading ? '' : this.hint;
  }

  /** The value, caret or hidden option changed: fetch again after a pause. */
  schedule(value: string, caret: number, includeHidden: boolean): void {
    this.caret = caret;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.refresh(value, this.caret, includeHidden);
    }, SUGGEST_DELAY_MS);
  }

  async refresh(value: string, caret: number, includeHidden: boolean): Promise<void> {
    const request = ++this.#request;
    this.loading = true;
    this.hint = '';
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
      if (request !== this.#request) return;
    }
    if (names === null) {
      try {
        const listed = await this.bridge.invoke('list_directory', { path: segment.base, includeHidden });
        if (request !== this.#request) return;
        names = matchingNames(listed, segment.typed);
        context = { start: segment.start, end: segment.end, append: false };
      } catch {
        if (request !== this.#request) return;
        this.suggestions = [];
        this.#context = null;
        this.open = false;
        this.hint = segment.base === '.' && value === '' ? '' : 'No suggestions';
        this.loading = false;
        return;
      }
    }
    this.suggestions = names;
    this.#context = context;
    this.active = 0;
    this.open = !this.browsed && this.focused && names.length > 0;
    this.loading = false;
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

  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#request++;
  }
}
