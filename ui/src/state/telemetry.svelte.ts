// The consent question's state: the dialog (first-run, which only an answer
// ends, or ordinary, from the menu or after a failed background submission) and
// the page's view of the stored answer.
//
// States: not asked → first-run dialog → answered → submitted. An answered but
// unsubmitted choice closes the dialog all the same; the error shows the next
// time it opens, and every start submits again (opening the ordinary dialog when
// that fails). Requests end within the service time-out, so "Saving..." never
// stays up for good. With no service base nothing is sent and nothing is said.
import {
  needsFirstRun,
  readTelemetryState,
  saveTelemetryConsent,
  syncTelemetryConsent,
  type Consent,
  type SyncDeps,
  type TelemetryState,
} from '../lib/telemetry/consent';

/** Where the dialog's flags live: the page's overlay flags, or the class's own. */
export interface ConsentFlags {
  consent: { open: boolean; firstRun: boolean };
}

class OwnFlags implements ConsentFlags {
  consent = $state({ open: false, firstRun: false });
}

export class TelemetryConsent {
  state = $state.raw<TelemetryState | null>(null);
  #deps: SyncDeps;
  #flags: ConsentFlags;

  constructor(deps: SyncDeps, flags: ConsentFlags = new OwnFlags()) {
    this.#deps = deps;
    this.#flags = flags;
  }

  get open(): boolean {
    return this.#flags.consent.open;
  }

  get firstRun(): boolean {
    return this.#flags.consent.open && this.#flags.consent.firstRun;
  }

  #show(open: boolean, firstRun: boolean): void {
    this.#flags.consent = { open, firstRun };
  }

  /** At page start: ask on first run, else submit a changed answer in the background. */
  async start(): Promise<void> {
    const state = readTelemetryState(this.#deps.storage);
    this.state = state;
    if (needsFirstRun(state)) return this.#show(true, true);
    const synced = await syncTelemetryConsent(state, this.#deps);
    this.state = synced;
    if (synced.lastError !== null) this.#show(true, false);
  }

  /** The menu's "Improve Trawlpelican": the ordinary, closable dialog (also over a first-run one). */
  openFromMenu(): void {
    if (!this.state) this.state = readTelemetryState(this.#deps.storage);
    this.#show(true, false);
  }

  /** Makes sure the page's state is read (the menu may have opened the dialog by its flag). */
  ensureState(): void {
    if (!this.state) this.state = readTelemetryState(this.#deps.storage);
  }

  close(): void {
    if (!this.firstRun) this.#show(false, false);
  }

  /** Stores and submits the answer; the dialog closes whatever the service said. */
  async answer(choice: Consent): Promise<TelemetryState> {
    const result = await saveTelemetryConsent(choice, this.#deps);
    this.state = result;
    this.#show(false, false);
    return result;
  }

  /** The installation id and machine profile the dialog previews. */
  get deps(): SyncDeps {
    return this.#deps;
  }
}
