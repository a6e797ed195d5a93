// The search form: text, name filter, location, pattern chips and options. One
// instance for the page; the SearchBar, PathControl, filters and presets edit it.
import { defaultOptions, type ModifiedPreset, type SearchMode, type SearchOptions } from '../lib/search/options';
import { modifiedAfter, type SearchForm } from '../lib/search/request';

export class SearchFormState implements SearchForm {
  query = $state('');
  pathQuery = $state('');
  path = $state('');
  includePatterns = $state<string[]>([]);
  excludePatterns = $state<string[]>([]);
  options = $state<SearchOptions>(defaultOptions());
  /** the name filter field was opened by the user */
  nameOpened = $state(false);

  get nameShown(): boolean {
    return this.nameOpened || this.pathQuery !== '';
  }

  get regexMode(): boolean {
    return this.options.search_mode === 'regex';
  }

  /** The regex flag always follows the mode. */
  setSearchMode(mode: SearchMode): void {
    this.options.search_mode = mode;
    this.options.regex = mode === 'regex';
  }

  setModified(preset: ModifiedPreset, nowMs = Date.now()): void {
    this.options.modified_preset = preset;
    this.options.modified_after = modifiedAfter(preset, this.options.modified_custom_days, nowMs);
  }

  setCustomDays(days: number | null, nowMs = Date.now()): void {
    this.options.modified_custom_days = days;
    this.options.modified_after = modifiedAfter(this.options.modified_preset, days, nowMs);
  }

  hideNameFilter(): void {
    this.pathQuery = '';
    this.nameOpened = false;
  }

  /** A plain copy, safe to keep or send. */
  snapshot(): SearchForm {
    return $state.snapshot({
      query: this.query,
      pathQuery: this.pathQuery,
      path: this.path,
      includePatterns: this.includePatterns,
      excludePatterns: this.excludePatterns,
      options: this.options,
    }) as SearchForm;
  }

  replace(form: SearchForm): void {
    this.query = form.query;
    this.pathQuery = form.pathQuery;
    this.path = form.path;
    this.includePatterns = [...form.includePatterns];
    this.excludePatterns = [...form.excludePatterns];
    this.options = { ...form.options };
  }
}
