// Which overlays are open. The shell renders each overlay from its flag; menu
// events and buttons open them by setting the flag, so a screen is added by
// reading its flag in `components/shell/Overlays.svelte`.

export type PluginManagerPage = 'installed' | 'install';

/** A question about one preset: its new name, or whether to delete it. */
export interface PresetQuestion {
  kind: 'rename' | 'delete';
  id: string;
  name: string;
}

export class DialogsState {
  about = $state(false);
  regexCheatSheet = $state(false);
  fileOpeningSettings = $state(false);
  savePreset = $state(false);
  /** the question asked about one preset, with its name when asked */
  presetQuestion = $state<PresetQuestion | null>(null);
  /** the telemetry consent dialog; `firstRun` locks it until answered */
  consent = $state<{ open: boolean; firstRun: boolean }>({ open: false, firstRun: false });
  /**
   * The plugin manager and the last request to show it. Every request advances
   * `request`, so the open manager applies it even when it repeats the previous one.
   */
  pluginManager = $state<{ open: boolean; pluginId: string | null; page: PluginManagerPage; request: number }>({
    open: false,
    pluginId: null,
    page: 'installed',
    request: 0,
  });
  /** advanced by the "Check for Updates..." menu item; the update check follows it */
  manualUpdateCheck = $state(0);

  /** `pluginManagerChanged` hears every request to show the manager and its closing. */
  constructor(private readonly pluginManagerChanged: () => void = () => {}) {}

  openPluginManager(pluginId: string | null, page: PluginManagerPage): void {
    this.pluginManager = { open: true, pluginId, page, request: this.pluginManager.request + 1 };
    this.pluginManagerChanged();
  }

  closePluginManager(): void {
    this.pluginManager = { open: false, pluginId: null, page: 'installed', request: this.pluginManager.request };
    this.pluginManagerChanged();
  }

  /** True while any modal overlay covers the page. */
  get anyOpen(): boolean {
    return (
      this.about ||
      this.regexCheatSheet ||
      this.fileOpeningSettings ||
      this.savePreset ||
      this.presetQuestion !== null ||
      this.consent.open ||
      this.pluginManager.open
    );
  }
}
