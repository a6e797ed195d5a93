// One search at a time, driven by polling: start it, poll its status every 150 ms,
// page its hits in 1000 at a time into rows held outside reactivity, publish them
// at most every 500 ms (750 ms while a preview loads), finish or cancel it, time it.
// Every answer for a search that is no longer the active one is dropped.
import type { SearchHit, SearchStatus, TypedBridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { trimBlanks } from '../lib/paths/paths';
import { buildSearchRequest, type SearchForm } from '../lib/search/request';
import { isActiveState, mapNativeState, type SearchUiState } from '../lib/search/states';

export const MAX_ROWS = 100_000;
export const PAGE_SIZE = 1000;
// Pages asked for at once while a search's hits are taken in: enough to keep the
// core, the transport and the page busy together.
const PAGES_AHEAD = 4;
export const POLL_MS = 150;
export const CLOCK_MS = 100;
export const PUBLISH_MS = 500;
export const PUBLISH_WHILE_PREVIEW_MS = 750;

const isFinalNative = (state: string) => !isActiveState(mapNativeState(state));

/** What the run needs from the rest of the page. */
export interface RunHooks {
  form(): SearchForm;
  setMessage(text: string): void;
  clearSelection(): void;
  recordRecent(form: SearchForm): void;
  /** a preview fetch is under way (publishing waits longer) */
  previewLoading(): boolean;
}

export class SearchRun {
  state = $state<SearchUiState>('idle');
  backendTotal = $state(0);
  elapsedMs = $state(0);
  hasSearched = $state(false);
  /** advances whenever the published rows change; views recompute from it */
  version = $state(0);
  publishedCount = $state(0);
  activeId = $state<number | null>(null);

  /** Held rows, in buffer order; not reactive: read them when `version` moves. */
  rows: SearchHit[] = [];

  #restart = false;
  #lastId: number | null = null;
  #startedAt = 0;
  #clock: ReturnType<typeof setInterval> | null = null;
  #pollTimer: ReturnType<typeof setInterval> | null = null;
  #pollInFlightFor: number | null = null;
  #paging: Promise<void> | null = null;
  #pageAgain = false;
  #finishing: number | null = null;
  #unpublished = false;
  #publishTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly bridge: TypedBridge,
    private readonly hooks: RunHooks,
  ) {}

  get active(): boolean {
    return isActiveState(this.state);
  }

  get restartPending(): boolean {
    return this.#restart;
  }

  /** A launch request's "start" while a search is active: restart once it has ended. */
  restartAfterCancel(): void {
    this.#restart = true;
    void this.cancelSearch();
  }

  async startSearch(): Promise<void> {
    if (this.active) return;
    const form = this.hooks.form();
    if (form.query.trim() === '') return this.#refuse('Enter search text before starting.');
    if (trimBlanks(form.path) === '') return this.#refuse('Choose a folder or file path before starting.');

    this.state = 'starting';
    this.hooks.setMessage('');
    this.elapsedMs = 0;
    this.backendTotal = 0;
    this.#restart = false;
    this.#paging = null;
    this.#pageAgain = false;
    this.#pollInFlightFor = null;
    this.#finishing = null;
    this.#stopPolling();
    this.#startClock();
    this.hasSearched = true;
    this.hooks.clearSelection();
    this.#clearRows();
    try {
      this.hooks.recordRecent(form);
    } catch {
      // a preference that cannot be kept never stops the search
    }

    let id: number;
    let status: SearchStatus;
    try {
      id = await this.bridge.invoke('start_search', { request: buildSearchRequest(form, Date.now()) });
      this.activeId = id;
      this.#releasePrevious(id);
      status = await this.bridge.invoke('get_search_status', { searchId: id });
    } catch (e) {
      this.#rejectStart(e);
      return;
    }
    if (id !== this.activeId) return;
    this.#takeStatus(status);
    const final = isFinalNative(status.state);
    await this.#page(id, final);
    if (final) await this.#finish(id, status);
    else this.#startPolling(id);
  }

  async cancelSearch(): Promise<void> {
    const id = this.activeId;
    if (id === null || !this.active) return;
    this.state = 'cancelling';
    try {
      await this.bridge.invoke('cancel_search', { searchId: id });
    } catch (e) {
      if (id !== this.activeId) return;
      this.hooks.setMessage(errorText(e));
      this.state = 'failed';
      this.#stopClock();
    }
  }

  /** No delay given: 500 ms, or 750 ms while a preview loads; 0 publishes now. */
  publishRows(delay?: number): void {
    if (!this.#unpublished) return;
    const ms = delay ?? (this.hooks.previewLoading() ? PUBLISH_WHILE_PREVIEW_MS : PUBLISH_MS);
    if (this.#publishTimer !== null) {
      if (ms !== 0) return; // a later call never postpones the scheduled one
      clearTimeout(this.#publishTimer);
      this.#publishTimer = null;
    }
    if (ms === 0) this.#publish();
    else this.#publishTimer = setTimeout(() => this.#publish(), ms);
  }

  /** Stops every timer (the page is going away). */
  dispose(): void {
    this.#stopPolling();
    if (this.#clock !== null) clearInterval(this.#clock);
    if (this.#publishTimer !== null) clearTimeout(this.#publishTimer);
    this.#clock = this.#publishTimer = null;
  }

  #refuse(message: string): void {
    this.state = 'failed';
    this.hooks.setMessage(message);
  }

  #rejectStart(e: unknown): void {
    this.#clearRows();
    this.#stopPolling();
    this.hooks.clearSelection();
    this.activeId = null;
    this.state = 'failed';
    this.#stopClock();
    this.hooks.setMessage(errorText(e));
    this.#honourRestart();
  }

  // The core keeps finished searches; the one the page leaves is released.
  #releasePrevious(id: number): void {
    const previous = this.#lastId;
    this.#lastId = id;
    if (previous !== null && previous !== id) {
      this.bridge.invoke('clear_search', { searchId: previous }).catch(() => {});
    }
  }

  #takeStatus(status: SearchStatus): void {
    this.backendTotal = status.total_matches;
    // A final state is shown by `#finish`, once the last rows are in.
    if (!isFinalNative(status.state)) this.state = mapNativeState(status.state);
    if (status.error_message !== null) this.hooks.setMessage(status.error_message);
  }

  #startPolling(id: number): void {
    this.#stopPolling();
    void this.#poll(id);
    this.#pollTimer = setInterval(() => void this.#poll(id), POLL_MS);
  }

  #stopPolling(): void {
    if (this.#pollTimer !== null) clearInterval(this.#pollTimer);
    this.#pollTimer = null;
  }

  async #poll(id: number): Promise<void> {
    if (id !== this.activeId || this.#pollInFlightFor === id) return;
    this.#pollInFlightFor = id;
    let status: SearchStatus;
    try {
      status = await this.bridge.invoke('get_search_status', { searchId: id });
    } catch (e) {
      if (this.#pollInFlightFor === id) this.#pollInFlightFor = null;
      if (id !== this.activeId) return;
      this.hooks.setMessage(errorText(e));
      this.state = 'failed';
      this.#stopPolling();
      this.#stopClock();
      this.#honourRestart();
      return;
    }
    if (this.#pollInFlightFor === id) this.#pollInFlightFor = null;
    if (id !== this.activeId) return;
    this.#takeStatus(status);
    const final = isFinalNative(status.state);
    await this.#page(id, final);
    if (final) await this.#finish(id, status);
  }

  async #page(id: number, final: boolean): Promise<void> {
    if (id !== this.activeId || this.rows.length >= MAX_ROWS) return;
    if (this.#paging) {
      this.#pageAgain = true;
      await this.#paging;
      if (id === this.activeId && this.#pageAgain) await this.#page(id, final);
      return;
    }
    const task = this.#pagePasses(id, final);
    this.#paging = task;
    try {
      await task;
    } finally {
      if (this.#paging === task) this.#paging = null;
    }
  }

  async #pagePasses(id: number, final: boolean): Promise<void> {
    do {
      this.#pageAgain = false;
      // Pages asked for and not yet taken in, in offset order.
      const asked = [this.#askPage(id, this.rows.length)];
      let askedUpTo = this.rows.length + PAGE_SIZE;
      for (;;) {
        let hits: SearchHit[];
        try {
          hits = await asked.shift()!;
        } catch (e) {
          if (id !== this.activeId) return;
          this.hooks.setMessage(errorText(e));
          this.state = 'failed';
          this.#stopClock();
          return;
        }
        if (id !== this.activeId) return;
        // After a full page the next ones are asked for before this one is taken in,
        // so the core and the transport prepare them while the page appends and
        // publishes; a short page ends the pass and drops what was asked after it.
        const more = hits.length === PAGE_SIZE && this.rows.length + PAGE_SIZE < MAX_ROWS;
        if (more) {
          // The next page always; once the search is over, further ones only where
          // the core holds hits, so a small search asks for nothing past its end.
          const held = final ? Math.min(MAX_ROWS, this.backendTotal) : MAX_ROWS;
          while (asked.length === 0 || (asked.length < PAGES_AHEAD && askedUpTo < held)) {
            asked.push(this.#askPage(id, askedUpTo));
            askedUpTo += PAGE_SIZE;
          }
        }
        this.#append(hits, final);
        if (!more) break;
        // Pages asked ahead arrive back to back: give keys and clicks their turn
        // between them instead of taking them all in one stretch.
        await nextTask();
        if (id !== this.activeId) return;
      }
    } while (this.#pageAgain && id === this.activeId && this.rows.length < MAX_ROWS);
  }

  #askPage(id: number, offset: number): Promise<SearchHit[]> {
    const asked = this.bridge.invoke('get_results', { searchId: id, offset, limit: PAGE_SIZE });
    asked.catch(() => {}); // a page asked ahead may be left unread when the search ends
    return asked;
  }

  #append(hits: SearchHit[], final: boolean): void {
    if (hits.length === 0 || this.rows.length >= MAX_ROWS) return;
    const room = MAX_ROWS - this.rows.length;
    for (const hit of room < hits.length ? hits.slice(0, room) : hits) this.rows.push(hit);
    this.#unpublished = true;
    this.publishRows(final ? 0 : undefined);
  }

  async #finish(id: number, status: SearchStatus): Promise<void> {
    if (id !== this.activeId || this.#finishing === id) return;
    this.#finishing = id;
    this.#stopPolling();
    this.backendTotal = status.total_matches;
    if (status.error_message !== null) this.hooks.setMessage(status.error_message);
    await this.#page(id, true);
    this.publishRows(0);
    if (this.state !== 'failed') this.state = mapNativeState(status.state);
    console.info(
      `[trawlpelican] search ${id} ${status.state}: backend_total=${this.backendTotal}, displayed=${this.rows.length}`,
    );
    this.activeId = null;
    this.#stopClock();
    this.#honourRestart();
  }

  #honourRestart(): void {
    if (!this.#restart) return;
    this.#restart = false;
    void this.startSearch();
  }

  #startClock(): void {
    if (this.#clock !== null) clearInterval(this.#clock);
    this.#startedAt = Date.now();
    this.#clock = setInterval(() => (this.elapsedMs = Date.now() - this.#startedAt), CLOCK_MS);
  }

  #stopClock(): void {
    if (this.#clock !== null) clearInterval(this.#clock);
    this.#clock = null;
    this.elapsedMs = Date.now() - this.#startedAt;
  }

  #clearRows(): void {
    this.rows = [];
    if (this.#publishTimer !== null) clearTimeout(this.#publishTimer);
    this.#publishTimer = null;
    this.#unpublished = false;
    this.publishedCount = 0;
    this.version++;
  }

  #publish(): void {
    if (this.#publishTimer !== null) clearTimeout(this.#publishTimer);
    this.#publishTimer = null;
    if (!this.#unpublished) return;
    this.#unpublished = false;
    this.publishedCount = this.rows.length;
    this.version++;
  }
}

// Resolves in a task of its own, after the input events already queued. A message
// to ourselves rather than a timer: nested timers are clamped to 4 ms.
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
