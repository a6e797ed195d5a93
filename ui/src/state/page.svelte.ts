// The search page as a whole: owns the form, layout, overlays and search run, runs
// the start-up sequence, listens to the native events, applies launch requests and
// maps the keyboard. Everything it starts, `stop` ends. The screens never see it
// whole: each takes its own narrow view of it (`context.ts`).
import { untrack } from 'svelte';
import type { CliLaunchRequest, PluginIndexSummary, SearchHit, TypedBridge } from '../lib/bridge';
import { EXTERNAL_PAGES } from '../lib/config';
import { errorText } from '../lib/errors';
import { describeTarget, keyAction, type KeyAction } from '../lib/keys/keys';
import { COMPACT_QUERY, WIDE_QUERY } from '../lib/layout/layout';
import { applyLaunchToForm } from '../lib/search/launch';
import type { SearchForm } from '../lib/search/request';
import { formFromPreset, type SavedSearch } from '../lib/presets/presets';
import { bytesArg } from '../lib/results/pathBytes';
import { DialogsState } from './dialogs.svelte';
import { LocationSuggestions } from './location.svelte';
import { PluginIssuesView } from './pluginIssues.svelte';
import { PluginManagerSession, type ManagerState } from './pluginManager.svelte';
import { PluginControl } from './plugins.svelte';
import { SearchFormState } from './form.svelte';
import { PresetsState } from './presets.svelte';
import { PreviewState } from './preview.svelte';
import { ResultsState } from './results.svelte';
import { SearchRun } from './search.svelte';
import { ShellState } from './shell.svelte';

/** What other screens plug into the page's start-up and file actions. */
export interface PageExtensions {
  /** start-up, after presets and recent searches are loaded (opener overrides, update check) */
  loadStored?: () => void;
  /** a search was started with this form (after it is kept among the recent searches) */
  recordRecent?: (form: SearchForm) => void;
  /** opening with the overrides, revealing and copying; without them, plain requests */
  /** (`pathBytes`, `textBytes`: a hit's `path_bytes`, for a file name that is not UTF-8) */
  fileActions?: {
    openFile(path: string, line?: number, column?: number, pathBytes?: string): Promise<void>;
    revealFile(path: string, pathBytes?: string): Promise<void>;
    copyToClipboard(text: string, textBytes?: string): Promise<boolean>;
  };
}

export class SearchPage {
  readonly shell = new ShellState();
  readonly form = new SearchFormState();
  readonly dialogs = new DialogsState(() => this.#pluginManagerChanged());
  readonly run: SearchRun;
  readonly results: ResultsState;
  readonly preview: PreviewState;
  readonly presets = new PresetsState();
  readonly plugins: PluginControl;
  /** the location field's folder suggestions */
  readonly location: LocationSuggestions;
  selected = $state.raw<SearchHit | null>(null);
  #pluginStatus = $state<PluginIndexSummary | null>(null);
  lastPluginError = $state('');
  ready = $state(false);

  extensions: PageExtensions = {};
  #cleanups: (() => void)[] = [];
  #stopped = false;

  constructor(readonly bridge: TypedBridge) {
    this.run = new SearchRun(bridge, {
      form: () => this.form.snapshot(),
      setMessage: (text) => (this.shell.pageMessage = text),
      clearSelection: () => (this.selected = null),
      recordRecent: (form) => {
        this.presets.recordRecent(form);
        this.extensions.recordRecent?.(form);
      },
      previewLoading: () => this.preview.fetching,
    });
    this.results = new ResultsState(bridge, {
      rows: () => this.run.rows,
      publishedCount: () => this.run.publishedCount,
      options: () => this.form.options,
      select: (hit, showPreview) => this.#select(hit, showPreview),
      selected: () => this.selected,
      // A command's answer, stored as every command's is: a poll begun before it is stale.
      setPluginStatus: (summary) => this.plugins.stored(summary),
      pluginError: (message) => {
        this.lastPluginError = message;
        this.shell.pageMessage = message;
      },
    });
    this.preview = new PreviewState(bridge, {
      selected: () => this.selected,
      settled: () => this.run.publishRows(0),
    });
    this.plugins = new PluginControl(bridge, {
      status: () => this.pluginStatus,
      setStatus: (summary) => {
        this.pluginStatus = summary;
        this.lastPluginError = '';
      },
      setError: (text) => (this.lastPluginError = text),
      pollAllowed: () => this.dialogs.pluginManager.open && this.shell.windowActive,
    });
    this.location = new LocationSuggestions(bridge);
  }

  /** The last plugin index summary any command or poll answered; none until the first. */
  get pluginStatus(): PluginIndexSummary | null {
    return this.#pluginStatus;
  }
  set pluginStatus(summary: PluginIndexSummary | null) {
    this.#pluginStatus = summary;
    this.plugins.poller.sync();
  }

  /**
   * The manager's own state for one opening, made as it opens: its session and the
   * issues view, which lives as long as the manager, across plugins and pages.
   */
  newManagerState(): ManagerState {
    return {
      session: new PluginManagerSession(this.plugins, () => this.pluginStatus),
      issues: new PluginIssuesView(this.bridge, {
        summary: () => this.pluginStatus,
        onSummary: (s) => this.plugins.stored(s),
        onError: (text) => (this.lastPluginError = text),
        openFile: (path) => this.openFile(path),
        revealFile: (path) => this.revealFile(path),
      }),
    };
  }

  /** A request to show the manager fetches the summary (unless one is on its way); closing stops the poll. */
  #pluginManagerChanged(): void {
    if (this.dialogs.pluginManager.open) void this.plugins.refreshStatus();
    this.plugins.poller.sync();
  }

  /** A click on a hit: select it and show the preview. */
  selectHit(hit: SearchHit): void {
    this.#select(hit, true);
  }

  #select(hit: SearchHit, showPreview: boolean): void {
    this.run.publishRows(750);
    this.preview.placeWindow(hit);
    this.selected = hit;
    if (showPreview) this.shell.paneView = 'preview';
  }

  applySavedSearch(preset: SavedSearch): void {
    this.form.replace(formFromPreset(preset));
    if (!this.form.regexMode) this.shell.closeTester();
  }

  async openFile(path: string, line?: number, column?: number, pathBytes?: string): Promise<void> {
    if (this.extensions.fileActions) return this.extensions.fileActions.openFile(path, line, column, pathBytes);
    try {
      await this.bridge.invoke('open_file_path', {
        request: { path, ...(line ? { line } : {}), ...(column ? { column } : {}) },
        ...bytesArg('pathBytes', pathBytes),
      });
    } catch (e) {
      this.shell.pageMessage = errorText(e);
    }
  }

  async revealFile(path: string, pathBytes?: string): Promise<void> {
    if (this.extensions.fileActions) return this.extensions.fileActions.revealFile(path, pathBytes);
    try {
      await this.bridge.invoke('reveal_file_path', { path, ...bytesArg('pathBytes', pathBytes) });
    } catch (e) {
      this.shell.pageMessage = errorText(e);
    }
  }

  /** Copy failures are silent. */
  copyText(text: string, textBytes?: string): void {
    if (this.extensions.fileActions) return void this.extensions.fileActions.copyToClipboard(text, textBytes);
    this.bridge.invoke('copy_text', { text, ...bytesArg('textBytes', textBytes) }).catch(() => {});
  }

  async start(win: Window): Promise<void> {
    this.#followWindow(win);
    this.presets.load();
    this.extensions.loadStored?.();
    await this.#listenAll();
    if (this.#stopped) return;
    // Neither waits for the other; `ready` only tells tests that start-up has settled.
    await Promise.all([this.#takeLaunch(), this.#fillHome()]);
    this.ready = !this.#stopped;
  }

  stop(): void {
    this.#stopped = true;
    this.run.dispose();
    this.results.dispose();
    this.plugins.dispose();
    this.location.dispose();
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
  }

  /**
   * What follows the page's state while its frame is shown, made from the frame's
   * script so it ends with the frame: the list regroups only when rows are published
   * or the sort or grouping changes; the preview follows the selection, its window
   * and the encoding; an empty compact preview gives way to the results; leaving
   * regex mode closes the tester.
   */
  keepInStep(): void {
    $effect(() => {
      void this.run.version;
      void this.form.options.sort_by;
      void this.form.options.sort_direction;
      void this.form.options.group_by_file;
      untrack(() => this.results.recompute());
    });
    $effect(() => {
      const hit = this.selected;
      void this.preview.window;
      const encoding = this.form.options.encoding;
      untrack(() => void this.preview.update(hit, encoding));
    });
    $effect(() => {
      this.shell.settleCompactPane(this.selected !== null);
    });
    $effect(() => {
      if (!this.form.regexMode && this.shell.testerOpen) this.shell.closeTester();
    });
  }

  startSearch(): void {
    void this.run.startSearch();
  }

  /** Submitting the search bar: Stop while a search is active, else Search. */
  submit(): void {
    if (this.run.active) void this.run.cancelSearch();
    else void this.run.startSearch();
  }

  applyLaunchRequest(request: CliLaunchRequest): void {
    applyLaunchToForm(this.form, request);
    if (!this.form.regexMode) this.shell.closeTester();
    if (!request.start) return;
    if (this.run.active) this.run.restartAfterCancel();
    else this.startSearch();
  }

  setSearchMode(mode: 'literal' | 'regex'): void {
    this.form.setSearchMode(mode);
    if (mode === 'literal') this.shell.closeTester();
  }

  onKeyDown = (e: KeyboardEvent): void => {
    const action = keyAction(
      {
        key: e.key,
        ctrlKey: e.ctrlKey,
        metaKey: e.metaKey,
        shiftKey: e.shiftKey,
        altKey: e.altKey,
        defaultPrevented: e.defaultPrevented,
        ...describeTarget(e.target),
      },
      {
        regexMode: this.form.regexMode,
        paneView: this.shell.paneView,
        hitSelected: this.selected !== null,
        effective: this.shell.effective,
        rowsHeld: this.run.rows.length > 0,
      },
    );
    if (!action) return;
    e.preventDefault();
    this.#perform(action);
  };

  #perform(action: KeyAction): void {
    switch (action.kind) {
      case 'layout':
        this.shell.setLayoutMode(action.mode);
        break;
      case 'toggle-tester':
        this.shell.toggleRegexTester();
        break;
      case 'show-results':
        this.shell.showResults();
        break;
      case 'match-in-file':
        this.results.moveMatchInFile(action.step);
        break;
      case 'open-preview':
        this.shell.paneView = 'preview';
        break;
      case 'start-search':
        this.startSearch();
        break;
      case 'move-hit':
        this.results.moveHit(action.step);
        break;
    }
  }

  #followWindow(win: Window): void {
    const follow = (query: string, apply: (matches: boolean) => void) => {
      const list = win.matchMedia(query);
      apply(list.matches);
      const changed = (e: MediaQueryListEvent) => apply(e.matches);
      list.addEventListener('change', changed);
      this.#cleanups.push(() => list.removeEventListener('change', changed));
    };
    follow(COMPACT_QUERY, (m) => {
      this.shell.compact = m;
      this.shell.settleCompactPane(this.selected !== null);
    });
    follow(WIDE_QUERY, (m) => (this.shell.wide = m));

    const doc = win.document;
    const activity = () => {
      this.shell.windowActive = doc.visibilityState === 'visible' && doc.hasFocus();
      this.plugins.poller.sync();
    };
    activity();
    for (const [target, type] of [
      [doc, 'visibilitychange'],
      [win, 'focus'],
      [win, 'blur'],
    ] as const) {
      target.addEventListener(type, activity);
      this.#cleanups.push(() => target.removeEventListener(type, activity));
    }
    win.addEventListener('keydown', this.onKeyDown);
    this.#cleanups.push(() => win.removeEventListener('keydown', this.onKeyDown));
    const menu = (e: MouseEvent) => {
      if (!contextMenuAllowed(e.target)) e.preventDefault();
    };
    win.addEventListener('contextmenu', menu);
    this.#cleanups.push(() => win.removeEventListener('contextmenu', menu));
  }

  async #listenAll(): Promise<void> {
    const b = this.bridge;
    const openPage = (url: string) => () => void b.invoke('plugin:opener|open_url', { url }).catch(() => {});
    const listeners = [
      b.listen('open-improve-trawlpelican', () => (this.dialogs.consent = { open: true, firstRun: false })),
      b.listen('open-file-opening-settings', () => (this.dialogs.fileOpeningSettings = true)),
      b.listen('open-about-trawlpelican', () => (this.dialogs.about = true)),
      b.listen('open-regex-cheat-sheet', () => (this.dialogs.regexCheatSheet = true)),
      b.listen('open-release-notes', openPage(EXTERNAL_PAGES.releaseNotes)),
      b.listen('open-trawlpelican-website', openPage(EXTERNAL_PAGES.website)),
      b.listen('open-report-issue', openPage(EXTERNAL_PAGES.reportIssue)),
      b.listen('check-for-updates', () => this.dialogs.manualUpdateCheck++),
      b.listen('open-manage-plugins', (id) => this.dialogs.openPluginManager(id ?? null, 'installed')),
      b.listen('open-install-plugin', () => this.dialogs.openPluginManager(null, 'install')),
      b.listen('toggle-plugin-indexing', () => void this.plugins.togglePaused()),
      b.listen('rebuild-plugin-index', async () => {
        // The manager opens as it was last requested, and only after a rebuild that worked.
        if (await this.plugins.rebuildIndex()) {
          const { pluginId, page } = this.dialogs.pluginManager;
          this.dialogs.openPluginManager(pluginId, page);
        }
      }),
      b.listen('open-plugin-folder', () => void this.plugins.openFolder()),
      b.listen('cli-launch', (request) => this.applyLaunchRequest(request)),
      b.listen('cli-launch-error', (message) => (this.shell.pageMessage = 'Command line: ' + message)),
    ];
    // Registered in table order; one that fails leaves the others working.
    for (const pending of listeners) {
      try {
        const unlisten = await pending;
        if (this.#stopped) unlisten();
        else this.#cleanups.push(unlisten);
      } catch (e) {
        console.error('listening failed', e);
      }
    }
  }

  async #takeLaunch(): Promise<void> {
    let request: CliLaunchRequest | null;
    try {
      request = await this.bridge.invoke('take_cli_launch');
    } catch {
      return;
    }
    if (!request || this.#stopped) return;
    if (request.path === null && this.form.path === '') {
      try {
        const home = await this.bridge.invoke('home_dir');
        if (this.form.path === '') this.form.path = home;
      } catch {
        if (this.form.path === '') this.form.path = '/';
      }
    }
    this.applyLaunchRequest(request);
  }

  async #fillHome(): Promise<void> {
    try {
      const home = await this.bridge.invoke('home_dir');
      this.shell.home = home;
      if (this.form.path === '') this.form.path = home;
    } catch {
      if (this.form.path === '') this.form.path = '/';
    }
  }
}

/** The web view's own menu only for text fields and the preview's source text. */
function contextMenuAllowed(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  return target.closest('[contenteditable="true"], [data-source-text]') !== null;
}
