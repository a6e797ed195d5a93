// Page-wide layout state: the chosen layout and what the window's width allows, the
// pane view, the regex tester and filters drawer, the preview width, the home folder
// and the page message. Nothing of it is stored between runs.
import {
  availableModes,
  canSetLayout,
  DEFAULT_PREVIEW_WIDTH,
  effectiveLayout,
  rightPaneShown,
  type LayoutMode,
  type PaneView,
} from '../lib/layout/layout';

export class ShellState {
  chosen = $state<LayoutMode>('split');
  compact = $state(false);
  wide = $state(false);
  paneView = $state<PaneView>('results');
  testerOpen = $state(false);
  drawerOpen = $state(false);
  previewWidth = $state(DEFAULT_PREVIEW_WIDTH);
  resizing = $state(false);
  home = $state('');
  pageMessage = $state('');
  /** the document is visible and the window has the focus */
  windowActive = $state(true);

  get effective(): LayoutMode {
    return effectiveLayout(this.chosen, this.compact, this.wide);
  }

  get modes(): LayoutMode[] {
    return availableModes(this.compact, this.wide);
  }

  get rightPane(): boolean {
    return rightPaneShown(this.effective, this.paneView, this.testerOpen);
  }

  /** Answers false when the window's width refuses the mode. */
  setLayoutMode(mode: LayoutMode): boolean {
    if (!canSetLayout(mode, this.compact, this.wide)) return false;
    this.chosen = mode;
    if (mode === 'focus') {
      this.paneView = 'results';
      this.testerOpen = false;
    }
    return true;
  }

  toggleRegexTester(): void {
    if (this.testerOpen) {
      this.closeTester();
      return;
    }
    if (this.effective === 'focus') this.chosen = 'split';
    this.testerOpen = true;
    this.paneView = 'preview';
  }

  closeTester(): void {
    this.testerOpen = false;
    this.paneView = 'results';
  }

  showResults(): void {
    this.paneView = 'results';
  }

  /** While compact, an empty preview gives way to the results. */
  settleCompactPane(hitSelected: boolean): void {
    if (this.compact && this.paneView === 'preview' && !hitSelected && !this.testerOpen) this.paneView = 'results';
  }
}
