// Every command the page may send and every event it may hear, with their argument
// and result types: one map, so a misspelt command, key or field fails the type check.
// The records mirror what the native side writes (snake_case keys as sent). The
// commands and their arguments are held to the native command table by
// contract.test.ts: a command or argument on one side only fails the tests.

export interface SearchRequest {
  query: string;
  path_query: string;
  path: string;
  regex: boolean;
  case_sensitive: boolean;
  hidden: boolean;
  include_patterns: string[];
  exclude_patterns: string[];
  follow_symlinks: boolean;
  multiline: boolean;
  context_lines: number | null;
  min_file_size: string;
  max_file_size: string;
  modified_after: number | null;
  search_supported_documents: boolean;
  skip_binary: boolean;
  encoding: string;
  max_matches: number | null;
  respect_gitignore: boolean;
  ignore_node_modules: boolean;
  ignore_build_artifacts: boolean;
}

export interface MatchRange {
  start: number;
  end: number;
}

export interface SearchHit {
  /** The file's name as text; a name that is not UTF-8 shows U+FFFD for its invalid bytes. */
  path: string;
  /** Only for a name that is not UTF-8: its bytes in base64, sent back to act on the real file. */
  path_bytes?: string;
  preview_path?: string;
  display_context?: string;
  plugin_id?: string;
  meta_outdated?: boolean;
  line_number: number;
  line_text: string;
  /** Only the head of a very long line was kept. */
  line_text_cut?: boolean;
  submatches: MatchRange[];
  /** Matches left out: past the kept head, or beyond the number a hit keeps. */
  dropped_submatches?: number;
  absolute_offset?: number | null;
  file_size?: number | null;
  modified_secs?: number | null;
}

export type NativeSearchState = 'Starting' | 'Running' | 'Cancelling' | 'Completed' | 'Cancelled' | 'Failed';

export interface SearchStatus {
  search_id: number;
  state: NativeSearchState | string;
  total_matches: number;
  error_message: string | null;
}

export interface PageBreak {
  page?: number;
  label?: string;
}

export interface PreviewLine {
  number: number;
  text: string;
  is_match: boolean;
  match_ranges: MatchRange[];
  page_breaks?: PageBreak[];
}

export interface FilePreview {
  path: string;
  start_line: number;
  end_line: number;
  lines: PreviewLine[];
  truncated: boolean;
}

export interface OpenFileRequest {
  path: string;
  line?: number | null;
  column?: number | null;
  command?: string | null;
  arguments?: string[] | null;
}

export interface CliLaunchRequest {
  query: string | null;
  path: string | null;
  regex: boolean;
  case_sensitive: boolean;
  globs: string[];
  hidden: boolean;
  follow_symlinks: boolean;
  context_lines: number | null;
  no_ignore: boolean;
  start: boolean;
}

export interface InstalledPluginStatus {
  id: string;
  name: string;
  version: string;
  is_active: boolean;
  enabled: boolean;
  handles: string[];
  root_path: string;
  capabilities: { text: boolean; layout: boolean; ocr: boolean };
}

/** File counts of one plugin (repeated for every installed version of it). */
export interface PluginSummary {
  plugin_id: string;
  indexed_count: number;
  attention_count: number;
  ignored_count: number;
  queued_count: number;
  processing_count: number;
  blocked_count: number;
}

export interface AutoIgnoredIssueType {
  plugin_id: string;
  error_code: string;
}

/** Why a plugin version failed its validation check. */
export interface PluginValidationError {
  plugin_id: string;
  plugin_name: string;
  version: string;
  message: string;
}

export interface PluginInstallResult {
  plugin_id: string;
  version: string;
  status: PluginIndexSummary;
}

/** One file a plugin could not turn into text; `error_code` is its kind (the code, else the status). */
export interface PluginIssue {
  plugin_id: string;
  source_path: string;
  file_name: string;
  status: string;
  error_code: string;
  message: string;
  /** the plugin's raw output */
  details: string;
  attempts: number;
  last_reported_at: string;
  /** RFC 3339 */
  retry_after: string | null;
}

/** How many issues of one plugin have one status and kind. */
export interface PluginIssueCount {
  plugin_id: string;
  status: string;
  error_code: string;
  count: number;
}

export interface PluginIndexSummary {
  enabled_plugins: string[];
  installed_plugins: InstalledPluginStatus[];
  indexing_state: string;
  plugin_state: string;
  paused: boolean;
  search_active: boolean;
  scanner_running: boolean;
  worker_running: boolean;
  plugin_summaries: PluginSummary[];
  auto_ignored_issue_types: AutoIgnoredIssueType[];
  plugin_validation_errors: PluginValidationError[];
}

/** What `index_file_with_plugin` did with one file. */
export interface IndexFileResult {
  outcome: 'ready' | 'indexed';
  plugin_id: string;
  source_path: string;
  text_path: string;
  meta_path: string;
  /** "ready", or the cache state code found before the run */
  cache_status: string;
}

/** Options of the native open dialog (`plugin:dialog|open`). */
export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

type None = Record<string, never>;
type PluginId = { pluginId: string };
type IssueType = { pluginId: string; errorCode: string };

/** command -> {args, result} */
export interface Commands {
  take_cli_launch: { args: None; result: CliLaunchRequest | null };
  home_dir: { args: None; result: string };
  list_directory: { args: { path: string; includeHidden: boolean }; result: string[] };
  start_search: { args: { request: SearchRequest }; result: number };
  /** Every hit of one search at once, without a session. */
  search_files: { args: { request: SearchRequest }; result: SearchHit[] };
  get_search_status: { args: { searchId: number }; result: SearchStatus };
  get_results: { args: { searchId: number; offset: number; limit: number }; result: SearchHit[] };
  cancel_search: { args: { searchId: number }; result: null };
  clear_search: { args: { searchId: number }; result: null };
  // `pathBytes` and `textBytes`: a hit's `path_bytes`, which the native side uses in place of the text.
  read_file_preview: {
    args: { path: string; pathBytes?: string; startLine: number; endLine: number; encoding: string };
    result: FilePreview;
  };
  open_file_path: { args: { request: OpenFileRequest; pathBytes?: string }; result: null };
  reveal_file_path: { args: { path: string; pathBytes?: string }; result: null };
  copy_text: { args: { text: string; textBytes?: string }; result: null };
  validate_file_opener_command: { args: { command: string }; result: null };
  get_plugin_index_summary: { args: None; result: PluginIndexSummary };
  get_plugin_index_status: { args: None; result: PluginIndexSummary };
  index_file_with_plugin: { args: { sourcePath: string }; result: IndexFileResult };
  set_plugin_index_paused: { args: { paused: boolean }; result: PluginIndexSummary };
  rebuild_plugin_index: { args: None; result: PluginIndexSummary };
  plugin_folder_path: { args: None; result: string };
  refresh_plugin_supported_files: { args: PluginId; result: PluginIndexSummary };
  install_plugin_package: { args: { archivePath: string }; result: PluginInstallResult };
  queue_plugin_scan: { args: { path: string }; result: PluginIndexSummary };
  reset_plugin_cache: { args: PluginId; result: PluginIndexSummary };
  set_plugin_enabled: { args: { pluginId: string; enabled: boolean }; result: PluginIndexSummary };
  set_active_plugin_version: { args: { pluginId: string; version: string }; result: PluginIndexSummary };
  uninstall_plugin_version: { args: { pluginId: string; version: string }; result: PluginIndexSummary };
  get_plugin_issue_counts: { args: PluginId; result: PluginIssueCount[] };
  get_plugin_issues: {
    args: { pluginId: string; status: string | null; errorCode: string | null; limit: number };
    result: PluginIssue[];
  };
  ignore_plugin_issue: { args: { path: string; pluginId: string }; result: PluginIndexSummary };
  unignore_plugin_issue: { args: { path: string; pluginId: string }; result: PluginIndexSummary };
  retry_plugin_issue_type: { args: IssueType; result: PluginIndexSummary };
  ignore_plugin_issue_type: { args: IssueType; result: PluginIndexSummary };
  set_plugin_issue_type_auto_ignore: { args: IssueType & { enabled: boolean }; result: PluginIndexSummary };
  'plugin:app|version': { args: None; result: string };
  'plugin:event|listen': { args: { event: string }; result: null };
  'plugin:event|unlisten': { args: { event: string }; result: null };
  'plugin:opener|open_url': { args: { url: string }; result: null };
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null };
}

/** event -> payload */
export interface Events {
  'open-improve-trawlpelican': null;
  'open-file-opening-settings': null;
  'open-about-trawlpelican': null;
  'open-regex-cheat-sheet': null;
  'open-release-notes': null;
  'open-trawlpelican-website': null;
  'open-report-issue': null;
  'check-for-updates': null;
  'open-manage-plugins': string | null;
  'open-install-plugin': null;
  'toggle-plugin-indexing': null;
  'rebuild-plugin-index': null;
  'open-plugin-folder': null;
  'cli-launch': CliLaunchRequest;
  'cli-launch-error': string;
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]['args'];
export type ResultOf<C extends CommandName> = Commands[C]['result'];
export type EventName = keyof Events;
