// The update check and the banner's state: once at page start (silent) and on
// the menu's check-for-updates (reporting in the page message). A newer release
// is held as `available` until dismissed (for three days, that tag only) or until
// a manual check finds nothing newer. With no service base nothing is requested;
// only a manual check says so.
import {
  clearDismissal,
  dismissUpdate,
  isDismissed,
  readAvailableUpdate,
  type AvailableUpdate,
  type Machine,
} from '../lib/updates/releases';
import type { ServiceAnswer } from '../lib/service/service';
import { errorText } from '../lib/errors';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface UpdateDeps {
  base: () => string;
  request: (url: string, init: RequestInit, options: { readBody: boolean }) => Promise<ServiceAnswer>;
  appVersion: () => Promise<string>;
  openUrl: (url: string) => Promise<unknown>;
  machine: Machine;
  storage: Storage;
  now: () => number;
  showMessage: (text: string) => void;
  warn?: (message: string, error: unknown) => void;
}

export class UpdateCheck {
  available = $state.raw<AvailableUpdate | null>(null);
  #deps: UpdateDeps;

  constructor(deps: UpdateDeps) {
    this.#deps = deps;
  }

  async check(manual: boolean): Promise<void> {
    const d = this.#deps;
    const base = d.base();
    if (base === '') {
      if (manual) d.showMessage('Update checks are not set up in this build.');
      return;
    }
    try {
      const running = await d.appVersion();
      const answer = await d.request(`${base}/api/latest-release`, { method: 'GET', headers: { accept: 'application/json' } }, {
        readBody: true,
      });
      if (!answer.ok) throw new Error(`Latest release check failed with ${answer.status}`);
      const update = readAvailableUpdate(JSON.parse(answer.text), running, d.machine);
      if (!update) {
        if (manual) {
          this.available = null;
          d.showMessage(`Trawlpelican ${running} is up to date.`);
        }
        return;
      }
      if (manual) {
        clearDismissal(d.storage);
        d.showMessage('');
      } else if (isDismissed(d.storage, update.tagName, d.now())) {
        return;
      }
      this.available = update;
    } catch (e) {
      (d.warn ?? console.warn)('[trawlpelican] update check failed', e);
      if (manual) d.showMessage(errorText(e));
    }
  }

  dismiss(): void {
    if (!this.available) return;
    dismissUpdate(this.#deps.storage, this.available.tagName, this.#deps.now());
    this.available = null;
  }

  /** Opens the download, else the release page; a second failure is ignored. */
  async download(): Promise<void> {
    const update = this.available;
    if (!update) return;
    try {
      await this.#deps.openUrl(update.downloadUrl);
    } catch {
      await this.#deps.openUrl(update.releaseUrl).catch(() => {});
    }
  }

  async releaseNotes(): Promise<void> {
    const update = this.available;
    if (update) await this.#deps.openUrl(update.releaseUrl).catch(() => {});
  }
}
