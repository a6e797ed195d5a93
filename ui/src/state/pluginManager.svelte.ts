// The state of one opening of the plugin manager: page, chosen plugin, busy flags,
// the pending confirmation, the "cannot run" errors and the install page. Made when
// the manager opens and dropped when it closes, so every opening starts afresh.
import { SvelteSet } from 'svelte/reactivity';
import type { InstalledPluginStatus, PluginIndexSummary, PluginValidationError } from '../lib/bridge';
import type { PluginManagerPage } from './dialogs.svelte';
import type { PluginIssuesView } from './pluginIssues.svelte';
import {
  actionErrorText,
  currentValidationError,
  installErrorText,
  pluginRows,
  rowAfterUninstall,
  validationKey,
} from '../lib/plugins/manager';

/** What the page does for the manager; each runs one command (the summary is stored by the page). */
export interface ManagerActions {
  openFolder(): Promise<void>;
  openPluginFolder(path: string): Promise<void>;
  refreshPlugin(pluginId: string): Promise<boolean>;
  resetPlugin(pluginId: string): Promise<boolean>;
  uninstallVersion(pluginId: string, version: string): Promise<boolean>;
  setPluginEnabled(pluginId: string, enabled: boolean): Promise<void>;
  activateVersion(pluginId: string, version: string): Promise<void>;
  /** answers the installed plugin's id */
  installPlugin(path: string): Promise<string>;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  confirmTone: 'danger' | null;
  answer: (yes: boolean) => void;
}

/** What one opening of the manager holds; both are dropped when it closes. */
export interface ManagerState {
  session: PluginManagerSession;
  issues: PluginIssuesView;
}

export type InstallState = 'ready' | 'installing' | 'success' | 'failed';

const versionKey = (pluginId: string, version: string) => pluginId + '\0' + version;

export class PluginManagerSession {
  page = $state<PluginManagerPage>('installed');
  chosenId = $state<string | null>(null);
  readonly enabling = new SvelteSet<string>();
  readonly switching = new SvelteSet<string>();
  readonly uninstalling = new SvelteSet<string>();
  retesting = $state(false);
  // raw: answering compares the pending request by identity
  confirm = $state.raw<ConfirmRequest | null>(null);
  readonly dismissed = new SvelteSet<string>();
  actionError = $state<{ text: string; pluginId: string | null }>({ text: '', pluginId: null });
  install = $state<{ state: InstallState; message: string }>({ state: 'ready', message: '' });
  /** the plugin an install just put on the Installed page: its row takes the focus the Install page had */
  installedRow = $state<string | null>(null);
  /**
   * Set as an uninstall answers: the row (by plugin id) that takes the focus the uninstalled
   * version's controls had, or none for "Install from file…" when no row is left.
   */
  afterUninstall = $state.raw<{ row: string | null } | null>(null);
  /** the one "More…" drop-down open, by name */
  openMenu = $state<string | null>(null);

  constructor(
    private readonly actions: ManagerActions,
    private readonly status: () => PluginIndexSummary | null,
  ) {}

  /** A request to show the manager: its page always, its plugin when it names one. */
  applyRequest(pluginId: string | null, page: PluginManagerPage): void {
    this.page = page;
    if (pluginId) this.#choose(pluginId);
  }

  /** A click on a plugin row. */
  chooseRow(id: string): void {
    this.#choose(id);
    this.page = 'installed';
  }

  #choose(id: string): void {
    this.chosenId = id;
  }

  /** Asks for a yes or no; a newer question answers this one with no. */
  ask(request: Omit<ConfirmRequest, 'answer'>): Promise<boolean> {
    this.confirm?.answer(false);
    return new Promise((resolve) => {
      const pending: ConfirmRequest = {
        ...request,
        answer: (yes) => {
          if (this.confirm === pending) this.confirm = null;
          resolve(yes);
        },
      };
      this.confirm = pending;
    });
  }

  isSwitching(pluginId: string, version: string): boolean {
    return this.switching.has(versionKey(pluginId, version));
  }

  isUninstalling(pluginId: string, version: string): boolean {
    return this.uninstalling.has(versionKey(pluginId, version));
  }

  async setEnabled(record: InstalledPluginStatus, enabled: boolean): Promise<void> {
    if (this.enabling.has(record.id)) return;
    if (!enabled) {
      const yes = await this.ask({
        title: 'Disable plugin',
        message: `Disable ${record.name}? This also clears its cached output so it stops affecting search results.`,
        confirmLabel: 'Disable',
        confirmTone: 'danger',
      });
      if (!yes || this.enabling.has(record.id)) return;
    }
    this.enabling.add(record.id);
    try {
      await this.actions.setPluginEnabled(record.id, enabled);
      this.actionError = { text: '', pluginId: null };
    } catch (e) {
      this.actionError = { text: actionErrorText(e), pluginId: record.id };
    } finally {
      this.enabling.delete(record.id);
    }
  }

  async activate(pluginId: string, version: string): Promise<void> {
    const key = versionKey(pluginId, version);
    if (this.switching.has(key)) return;
    this.switching.add(key);
    try {
      await this.actions.activateVersion(pluginId, version);
      this.actionError = { text: '', pluginId: null };
    } catch (e) {
      this.actionError = { text: actionErrorText(e), pluginId };
    } finally {
      this.switching.delete(key);
    }
  }

  async uninstall(pluginId: string, version: string): Promise<void> {
    const yes = await this.ask({
      title: 'Uninstall plugin version',
      message: `Uninstall plugin version ${version}?`,
      confirmLabel: 'Uninstall',
      confirmTone: 'danger',
    });
    const key = versionKey(pluginId, version);
    if (!yes || this.uninstalling.has(key)) return;
    this.uninstalling.add(key);
    const rows = () => pluginRows(this.status()).map((r) => r.id);
    const before = rows();
    try {
      await this.actions.uninstallVersion(pluginId, version);
    } finally {
      this.uninstalling.delete(key);
    }
    this.afterUninstall = { row: rowAfterUninstall(before, rows(), pluginId) };
  }

  async resetCache(record: InstalledPluginStatus): Promise<void> {
    const yes = await this.ask({
      title: 'Reset plugin cache',
      message: `Reset cached output for ${record.name}?`,
      confirmLabel: 'Reset',
      confirmTone: 'danger',
    });
    if (yes) await this.actions.resetPlugin(record.id);
  }

  // ---- "Plugin cannot run" ------------------------------------------------------

  get validationError(): PluginValidationError | null {
    return currentValidationError(this.status(), this.dismissed);
  }

  /** The text of "Plugin cannot run", or none while it is hidden. */
  get cannotRunText(): string | null {
    const shown = this.validationError;
    if (shown) return shown.message;
    return this.actionError.text || null;
  }

  closeCannotRun(): void {
    this.actionError = { text: '', pluginId: null };
    const shown = this.validationError;
    if (shown) this.dismissed.add(validationKey(shown));
  }

  async reenable(): Promise<void> {
    const shown = this.validationError;
    const target = shown?.plugin_id ?? this.actionError.pluginId;
    if (!target || this.retesting) return;
    this.retesting = true;
    try {
      await this.actions.setPluginEnabled(target, true);
      this.actionError = { text: '', pluginId: null };
      if (shown) this.dismissed.add(validationKey(shown));
    } catch (e) {
      this.actionError = { text: actionErrorText(e), pluginId: target };
    } finally {
      this.retesting = false;
    }
  }

  // ---- Install page -------------------------------------------------------------

  async installPath(path: string): Promise<void> {
    this.install = { state: 'installing', message: 'Installing' };
    try {
      const pluginId = await this.actions.installPlugin(path);
      this.install = { state: 'success', message: 'Success' };
      this.installedRow = pluginId;
      this.applyRequest(pluginId, 'installed');
    } catch (e) {
      this.install = { state: 'failed', message: installErrorText(e) };
    }
  }

  dropFailed(): void {
    this.install = { state: 'failed', message: 'Use Browse to pick a local .tpplugin file' };
  }
}
