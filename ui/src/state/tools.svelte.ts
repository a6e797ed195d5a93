// What the page's dialogs, notices and file actions need, built once for the page:
// the file-opening overrides and the actions that use them, the update check and
// the consent record. The page hands in its bridge, where its overlay flags live,
// and how to read its search location and selected hit.
//
//     const tools = createPageTools({ bridge, dialogs: page.dialogs, location, selected, showMessage });
//     startPageTools(tools);          // at start-up, once stored settings may be read
//     tools.actions.openFile(hit.path);
import type { TypedBridge } from '../lib/bridge';
import type { OpenableHit } from '../lib/openers/openers';
import { serviceBase, serviceRequest } from '../lib/service/service';
import { FileActions } from './fileActions';
import { FileOpeners, OpenerSettingsEditor } from './openers.svelte';
import { TelemetryConsent, type ConsentFlags } from './telemetry.svelte';
import { UpdateCheck } from './updates.svelte';
import type { SearchPage } from './page.svelte';

export interface PageToolsHost {
  bridge: TypedBridge;
  /** The page's overlay flags (the consent dialog's live there). */
  dialogs: ConsentFlags;
  /** The location the shown hits were searched in. */
  location(): string;
  selected(): OpenableHit | null;
  showMessage(text: string): void;
}

export interface PageTools {
  openers: FileOpeners;
  actions: FileActions;
  updates: UpdateCheck;
  telemetry: TelemetryConsent;
  /** The settings sheet's editor, over a copy of the overrides taken now; each change is stored. */
  editOpeners(): OpenerSettingsEditor;
  appVersion(): Promise<string>;
  /** Opens a web address in the default browser. */
  openUrl(url: string): Promise<null>;
}

function machine() {
  const nav = globalThis.navigator;
  const screen = globalThis.screen;
  return {
    userAgent: nav?.userAgent ?? '',
    platform: nav?.platform ?? '',
    screen: screen ? { width: screen.width, height: screen.height } : null,
    language: nav?.language ?? '',
  };
}

export function createPageTools(host: PageToolsHost): PageTools {
  const { bridge } = host;
  const storage = globalThis.localStorage;
  const openers = new FileOpeners();
  const actions = new FileActions(bridge, {
    location: host.location,
    selected: host.selected,
    config: () => openers.config,
    showMessage: host.showMessage,
  });
  const appVersion = () => bridge.invoke('plugin:app|version');
  const openUrl = (url: string) => bridge.invoke('plugin:opener|open_url', { url });
  const updates = new UpdateCheck({
    base: () => serviceBase(),
    request: (url, init, options) => serviceRequest(url, init, options),
    appVersion,
    openUrl,
    machine: machine(),
    storage,
    now: () => Date.now(),
    showMessage: host.showMessage,
  });
  const telemetry = new TelemetryConsent(
    {
      base: serviceBase(),
      post: (url, body) => serviceRequest(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body }),
      appVersion: () => appVersion().catch(() => null),
      machine: machine(),
      storage,
      now: () => new Date(),
    },
    host.dialogs,
  );
  const editOpeners = () => new OpenerSettingsEditor(openers.config, bridge, (config) => openers.replace(config));
  return { openers, actions, updates, telemetry, editOpeners, appVersion, openUrl };
}

/** Start-up: the stored overrides, the automatic update check, the consent question. */
export function startPageTools(tools: PageTools): void {
  tools.openers.load();
  void tools.updates.check(false);
  void tools.telemetry.start();
}

/**
 * The tools of the search page, started with it: the overrides are read with the
 * other stored lists, the automatic update check and the consent question follow.
 * Relative hit paths are joined to the location of the search that found them.
 */
export function attachPageTools(page: SearchPage): PageTools {
  let searchedLocation: string | null = null;
  const tools = createPageTools({
    bridge: page.bridge,
    dialogs: page.dialogs,
    location: () => searchedLocation ?? page.form.path,
    selected: () => page.selected,
    showMessage: (text) => (page.shell.pageMessage = text),
  });
  const { loadStored, recordRecent } = page.extensions;
  page.extensions.loadStored = () => {
    loadStored?.();
    startPageTools(tools);
  };
  page.extensions.recordRecent = (form) => {
    searchedLocation = form.path;
    recordRecent?.(form);
  };
  page.extensions.fileActions = tools.actions;
  return tools;
}
