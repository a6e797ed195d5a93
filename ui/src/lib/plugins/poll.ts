// The plugin summary poll: one one-shot timer at most, one fetch in flight at most,
// and only while the plugin manager is open and the window is active.
//
//     const poller = new SummaryPoller({
//       fetch: () => bridge.invoke('get_plugin_index_summary'),
//       allowed: () => managerOpen && windowActive,
//       status: () => page.pluginStatus,
//       store: (summary) => (page.pluginStatus = summary),
//       fail: (text) => (page.lastPluginError = text),
//     });
//     poller.sync();          // after every change of open, active or the summary
//     poller.commandAnswered(); // after a command's own summary was stored
import type { PluginIndexSummary } from '../bridge';
import { errorText } from '../errors';

export interface PollHost {
  fetch(): Promise<PluginIndexSummary>;
  /** the manager is open and the window visible and focused */
  allowed(): boolean;
  status(): PluginIndexSummary | null;
  /** stores the answer and clears the last plugin error */
  store(summary: PluginIndexSummary): void;
  fail(text: string): void;
}

/** The wait before the next fetch: shorter while plugins work. */
export function pollDelay(status: PluginIndexSummary | null): number {
  if (!status) return 1000;
  const sum = (key: 'processing_count' | 'queued_count') =>
    status.plugin_summaries.reduce((total, s) => total + (Number(s[key]) || 0), 0);
  const working = status.plugin_state === 'working';
  if (working && sum('processing_count') > 0) return 500;
  if (working || sum('queued_count') > 0 || status.search_active) return 1000;
  return 5000;
}

export class SummaryPoller {
  #timer: ReturnType<typeof setTimeout> | null = null;
  #inFlight = false;
  /** a forced fetch was asked for while another ran: it runs when that one ends */
  #refetch = false;
  /** counts summaries stored from command answers; a poll begun before one is stale */
  #commandAnswers = 0;
  #disposed = false;

  constructor(private readonly host: PollHost) {}

  get inFlight(): boolean {
    return this.#inFlight;
  }

  get timerPending(): boolean {
    return this.#timer !== null;
  }

  /**
   * One fetch, then the timer re-armed from its answer. Dropped while another fetch
   * runs (a forced one is then run after it) or, unless forced, while polling is not allowed.
   */
  async refresh(force = false): Promise<void> {
    if (this.#disposed) return;
    if (this.#inFlight) {
      if (force) this.#refetch = true;
      return;
    }
    if (!force && !this.host.allowed()) return;
    this.#inFlight = true;
    const stamp = this.#commandAnswers;
    try {
      const summary = await this.host.fetch();
      // A command answered while this fetch ran: its summary is newer than this one.
      if (stamp === this.#commandAnswers && !this.#disposed) this.host.store(summary);
    } catch (e) {
      if (!this.#disposed) this.host.fail(errorText(e));
    }
    this.#inFlight = false;
    this.#cancel();
    if (this.#disposed) return;
    if (this.#refetch) {
      this.#refetch = false;
      return this.refresh(true);
    }
    if (this.host.allowed()) this.#arm();
  }

  /** After a change of the open flag, the window's activity or the summary. */
  sync(): void {
    if (this.#disposed) return;
    if (!this.host.allowed()) {
      this.#cancel();
      return;
    }
    if (!this.host.status()) {
      void this.refresh();
      return;
    }
    if (!this.#inFlight && this.#timer === null) this.#arm();
  }

  /** A command's answer was stored as the summary (the timer is left as it is). */
  commandAnswered(): void {
    this.#commandAnswers++;
  }

  dispose(): void {
    this.#disposed = true;
    this.#cancel();
  }

  #arm(): void {
    this.#cancel();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.refresh();
    }, pollDelay(this.host.status()));
  }

  #cancel(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
