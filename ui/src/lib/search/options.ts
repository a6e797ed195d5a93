// The page's search options: one record, its defaults and the choice labels.

export type SearchMode = 'literal' | 'regex';
export type ModifiedPreset = 'any' | '24h' | '7d' | '30d' | 'custom';
export type FileType = 'all' | 'text' | 'code' | 'logs' | 'custom';
export type SortBy = 'relevance' | 'file_name' | 'path' | 'match_count';
export type SortDirection = 'asc' | 'desc';

export interface SearchOptions {
  regex: boolean;
  search_mode: SearchMode;
  case_sensitive: boolean;
  hidden: boolean;
  follow_symlinks: boolean;
  multiline: boolean;
  /** null while the field is emptied */
  context_lines: number | null;
  min_file_size: string;
  max_file_size: string;
  modified_preset: ModifiedPreset;
  modified_custom_days: number | null;
  /** Unix seconds of the moment the choice was made; a request recomputes its own. */
  modified_after: number | null;
  file_type: FileType;
  custom_file_type: string;
  search_supported_documents: boolean;
  skip_binary: boolean;
  respect_gitignore: boolean;
  ignore_node_modules: boolean;
  ignore_build_artifacts: boolean;
  encoding: string;
  max_matches: number | null;
  sort_by: SortBy;
  sort_direction: SortDirection;
  show_line_numbers: boolean;
  group_by_file: boolean;
}

export function defaultOptions(): SearchOptions {
  return {
    regex: false,
    search_mode: 'literal',
    case_sensitive: false,
    hidden: false,
    follow_symlinks: false,
    multiline: false,
    context_lines: 0,
    min_file_size: '',
    max_file_size: '10M',
    modified_preset: 'any',
    modified_custom_days: 14,
    modified_after: null,
    file_type: 'all',
    custom_file_type: '',
    search_supported_documents: true,
    skip_binary: true,
    respect_gitignore: true,
    ignore_node_modules: false,
    ignore_build_artifacts: false,
    encoding: 'auto',
    max_matches: 100000,
    sort_by: 'relevance',
    sort_direction: 'desc',
    show_line_numbers: true,
    group_by_file: true,
  };
}

export const MODIFIED_CHOICES: [ModifiedPreset, string][] = [
  ['any', 'Any time'],
  ['24h', 'Last 24h'],
  ['7d', 'Last 7d'],
  ['30d', 'Last 30d'],
  ['custom', 'Custom days'],
];

export const FILE_TYPE_CHOICES: [FileType, string][] = [
  ['all', 'All files'],
  ['text', 'Text'],
  ['code', 'Code'],
  ['logs', 'Logs'],
  ['custom', 'Custom MIME or glob'],
];

export const ENCODING_CHOICES: [string, string][] = [
  ['auto', 'Auto'],
  ['utf-8', 'UTF-8'],
  ['windows-1250', 'Central European (Windows-1250)'],
  ['ascii', 'ASCII'],
];
