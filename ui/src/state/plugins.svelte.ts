// The page's side of the plugin manager: the summary poll, and the plugin commands
// the manager and the menu run. Every summary a command answers with becomes the
// page's `pluginStatus`; a failure becomes the last plugin error, and the commands
// whose failure the manager shows reject as well.
import type { PluginIndexSummary, TypedBridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { SummaryPoller } from '../lib/plugins/poll';

export interface PluginHost {
  status(): PluginIndexSummary | null;
  /** stores a summary and clears the last plugin error */
  setStatus(summary: PluginIndexSummary): void;
  setError(text: string): void;
  /** the manager is open and the window active */
  pollAllowed(): boolean;
}

export class PluginControl {
  readonly poller: SummaryPoller;

  constructor(
    private readonly bridge: TypedBridge,
    private readonly host: PluginHost,
  ) {
    this.poller = new SummaryPoller({
      fetch: () => bridge.invoke('get_plugin_index_summary'),
      allowed: () => host.pollAllowed(),
      status: () => host.status(),
      store: (summary) => host.setStatus(summary),
      fail: (text) => host.setError(text),
    });
  }

  refreshStatus(force = false): Promise<void> {
    return this.poller.refresh(force);
  }

  /** A summary a command answered with: it replaces the page's, the timer left as it is. */
  stored(summary: PluginIndexSummary): void {
    this.host.setStatus(summary);
    this.poller.commandAnswered();
  }

  /** Runs a command answering a summary; stores it, or the failure, and rejects on failure. */
  async run(call: () => Promise<PluginIndexSummary>): Promise<PluginIndexSummary> {
    try {
      const summary = await call();
      this.stored(summary);
      return summary;
    } catch (e) {
      this.host.setError(errorText(e));
      throw e;
    }
  }

  /** As `run`, for actions whose failure only the last plugin error keeps. */
  async quietly(call: () => Promise<PluginIndexSummary>): Promise<boolean> {
    return this.run(call).then(
      () => true,
      () => false,
    );
  }

  openFolder = async (): Promise<void> => {
    try {
      const folder = await this.bridge.invoke('plugin_folder_path');
      await this.bridge.invoke('open_file_path', { request: { path: folder } });
    } catch (e) {
      this.host.setError(errorText(e));
    }
  };

  openPluginFolder = async (path: string): Promise<void> => {
    try {
      await this.bridge.invoke('open_file_path', { request: { path } });
    } catch (e) {
      this.host.setError(errorText(e));
    }
  };

  refreshPlugin = (pluginId: string) => this.quietly(() => this.bridge.invoke('refresh_plugin_supported_files', { pluginId }));
  resetPlugin = (pluginId: string) => this.quietly(() => this.bridge.invoke('reset_plugin_cache', { pluginId }));
  uninstallVersion = (pluginId: string, version: string) =>
    this.quietly(() => this.bridge.invoke('uninstall_plugin_version', { pluginId, version }));

  /** Rejects on failure after a forced fetch, so a validation error the command recorded is known. */
  setPluginEnabled = (pluginId: string, enabled: boolean) =>
    this.#withValidation(() => this.bridge.invoke('set_plugin_enabled', { pluginId, enabled }));
  activateVersion = (pluginId: string, version: string) =>
    this.#withValidation(() => this.bridge.invoke('set_active_plugin_version', { pluginId, version }));

  /** Installs a package; answers the new plugin's id, rejects with the installer's message. */
  installPlugin = async (archivePath: string): Promise<string> => {
    try {
      const result = await this.bridge.invoke('install_plugin_package', { archivePath });
      this.stored(result.status);
      return result.plugin_id;
    } catch (e) {
      this.host.setError(errorText(e));
      // A package that failed its check stays installed and disabled: the summary says why.
      await this.refreshStatus(true);
      throw e;
    }
  };

  async #withValidation(call: () => Promise<PluginIndexSummary>): Promise<void> {
    try {
      await this.run(call);
    } catch (e) {
      await this.refreshStatus(true);
      throw e;
    }
  }

  /** The native file dialog for one package; null when cancelled. */
  choosePackage = async (): Promise<string | null> => {
    const chosen = await this.bridge.invoke('plugin:dialog|open', {
      options: { multiple: false, filters: [{ name: 'Trawlpelican Plugin', extensions: ['tpplugin'] }] },
    });
    return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
  };

  // ---- menu events --------------------------------------------------------------

  togglePaused = () =>
    this.quietly(() => this.bridge.invoke('set_plugin_index_paused', { paused: this.host.status() ? !this.host.status()!.paused : true }));

  rebuildIndex = () => this.quietly(() => this.bridge.invoke('rebuild_plugin_index'));

  dispose(): void {
    this.poller.dispose();
  }
}
