// What each screen takes from Svelte's context: a narrow view of the page, holding
// only what that screen reads and calls, so no screen reaches the page as a whole.
// A screen's top component asks for its view; the components under it get what
// they need as props. The frame builds every view once, over the page and its tools.
//
//     provideViews(page, tools);           // in the frame's script
//     const view = useResultsView();       // in the results panel
import { createContext } from 'svelte';
import type { PluginIndexSummary, SearchHit } from '../lib/bridge';
import type { SavedSearch } from '../lib/presets/presets';
import type { SearchMode } from '../lib/search/options';
import type { DialogsState } from './dialogs.svelte';
import type { SearchFormState } from './form.svelte';
import type { LocationSuggestions } from './location.svelte';
import type { SearchPage } from './page.svelte';
import type { PluginControl } from './plugins.svelte';
import type { ManagerState } from './pluginManager.svelte';
import type { PresetsState } from './presets.svelte';
import type { PreviewState } from './preview.svelte';
import type { ResultsState } from './results.svelte';
import type { SearchRun } from './search.svelte';
import type { ShellState } from './shell.svelte';
import type { PageTools } from './tools.svelte';
import type { UpdateCheck } from './updates.svelte';

/** What a screen does with a hit's file: open it, reveal it, copy a text. */
export type FileActionsView = Pick<SearchPage, 'openFile' | 'revealFile' | 'copyText'>;

/** The re-index offer of an outdated hit, and the files already queued. */
export type ReindexView = Pick<ResultsState, 'reindexing' | 'requestReindex'>;

/** The frame: its regions, by layout and panes, and what follows the page while it is shown. */
export interface FrameView {
  readonly shell: ShellState;
  readonly regexMode: boolean;
  /** start-up has settled (tests wait for it) */
  readonly ready: boolean;
  keepInStep(): void;
}

/** The search bar, the location field and the mode pills. */
export interface SearchFormView {
  readonly form: SearchFormState;
  readonly shell: Pick<ShellState, 'effective' | 'modes' | 'setLayoutMode' | 'testerOpen' | 'toggleRegexTester' | 'drawerOpen'>;
  readonly location: LocationSuggestions;
  /** a search is starting, running or cancelling: the button stops it */
  readonly searching: boolean;
  submit(): void;
  setSearchMode(mode: SearchMode): void;
}

/** The presets menu and its questions. */
export interface PresetsView {
  readonly presets: PresetsState;
  readonly form: Pick<SearchFormState, 'query' | 'regexMode' | 'path' | 'snapshot'>;
  /** the home folder, for a proposed preset name */
  readonly home: string;
  readonly dialogs: Pick<DialogsState, 'savePreset' | 'presetQuestion'>;
  applySavedSearch(preset: SavedSearch): void;
}

/** The filters column and drawer. */
export interface FiltersView {
  readonly form: SearchFormState;
  setSearchMode(mode: SearchMode): void;
  closeDrawer(): void;
}

/** The results list. */
export interface ResultsView {
  readonly results: ResultsState;
  readonly run: Pick<SearchRun, 'hasSearched' | 'active' | 'state'>;
  readonly form: Pick<SearchFormState, 'options' | 'path' | 'query' | 'regexMode'>;
  readonly selected: SearchHit | null;
  selectHit(hit: SearchHit): void;
  readonly files: FileActionsView;
}

/** The preview pane. */
export interface PreviewView {
  readonly preview: PreviewState;
  readonly run: Pick<SearchRun, 'version' | 'rows'>;
  readonly results: ReindexView & Pick<ResultsState, 'groups' | 'moveFile' | 'moveMatchInFile'>;
  readonly shell: Pick<ShellState, 'effective' | 'showResults'>;
  readonly selected: SearchHit | null;
  selectHit(hit: SearchHit): void;
  readonly files: FileActionsView;
}

/** The regex tester in the right pane. */
export interface RegexView {
  readonly run: Pick<SearchRun, 'version' | 'rows'>;
  readonly form: Pick<SearchFormState, 'query' | 'options'>;
  closeTester(): void;
}

/** The status bar. */
export interface StatusView {
  readonly run: Pick<SearchRun, 'state' | 'active' | 'elapsedMs' | 'publishedCount' | 'backendTotal'>;
  /** files among the shown results */
  readonly fileCount: number;
  readonly pluginStatus: PluginIndexSummary | null;
  readonly message: string;
  openPluginManager(): void;
}

/** The page's overlays and the plugin manager among them. */
export interface OverlaysView {
  readonly dialogs: DialogsState;
  readonly pluginStatus: PluginIndexSummary | null;
  readonly lastPluginError: string;
  readonly plugins: PluginControl;
  newManagerState(): ManagerState;
}

/** The tools' overlays: the consent question, the file-opening settings, About. */
export type ToolsView = Pick<PageTools, 'telemetry' | 'editOpeners' | 'appVersion' | 'openUrl'>;

export const [useFrameView, setFrameView] = createContext<FrameView>();
export const [useSearchFormView, setSearchFormView] = createContext<SearchFormView>();
export const [usePresetsView, setPresetsView] = createContext<PresetsView>();
export const [useFiltersView, setFiltersView] = createContext<FiltersView>();
export const [useResultsView, setResultsView] = createContext<ResultsView>();
export const [usePreviewView, setPreviewView] = createContext<PreviewView>();
export const [useRegexView, setRegexView] = createContext<RegexView>();
export const [useStatusView, setStatusView] = createContext<StatusView>();
export const [useOverlaysView, setOverlaysView] = createContext<OverlaysView>();
export const [useToolsView, setToolsView] = createContext<ToolsView>();
export const [useUpdates, setUpdates] = createContext<UpdateCheck>();

/** Builds every screen's view over the page and its tools; call it from the frame's script. */
export function provideViews(page: SearchPage, tools: PageTools): void {
  const { form, shell, run, results } = page;
  const setSearchMode = (mode: SearchMode) => page.setSearchMode(mode);
  const selectHit = (hit: SearchHit) => page.selectHit(hit);
  setFrameView({
    shell,
    get regexMode() {
      return form.regexMode;
    },
    get ready() {
      return page.ready;
    },
    keepInStep: () => page.keepInStep(),
  });
  setSearchFormView({
    form,
    shell,
    location: page.location,
    get searching() {
      return run.active;
    },
    submit: () => page.submit(),
    setSearchMode,
  });
  setPresetsView({
    presets: page.presets,
    form,
    get home() {
      return shell.home;
    },
    dialogs: page.dialogs,
    applySavedSearch: (preset) => page.applySavedSearch(preset),
  });
  setFiltersView({ form, setSearchMode, closeDrawer: () => (shell.drawerOpen = false) });
  setResultsView({
    results,
    run,
    form,
    get selected() {
      return page.selected;
    },
    selectHit,
    files: page,
  });
  setPreviewView({
    preview: page.preview,
    run,
    results,
    shell,
    get selected() {
      return page.selected;
    },
    selectHit,
    files: page,
  });
  setRegexView({ run, form, closeTester: () => shell.closeTester() });
  setStatusView({
    run,
    get fileCount() {
      return results.groups.length;
    },
    get pluginStatus() {
      return page.pluginStatus;
    },
    get message() {
      return shell.pageMessage;
    },
    openPluginManager: () => page.dialogs.openPluginManager(null, 'installed'),
  });
  setOverlaysView({
    dialogs: page.dialogs,
    get pluginStatus() {
      return page.pluginStatus;
    },
    get lastPluginError() {
      return page.lastPluginError;
    },
    plugins: page.plugins,
    newManagerState: () => page.newManagerState(),
  });
  setToolsView(tools);
  setUpdates(tools.updates);
}
