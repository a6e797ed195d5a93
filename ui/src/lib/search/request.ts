// Turning the search form into the request `start_search` takes: pattern chips
// normalised into globs, file-type globs, the "modified within" threshold, and the
// 21 fields in the order the core reads them.
import type { SearchRequest } from '../bridge/commands';
import type { FileType, ModifiedPreset, SearchOptions } from './options';
import { trimBlanks } from '../paths/paths';

/** What the user filled in: the form the request is built from. */
export interface SearchForm {
  query: string;
  pathQuery: string;
  path: string;
  includePatterns: string[];
  excludePatterns: string[];
  options: SearchOptions;
}

const GLOB_CHARS = /[*?[\]{}]/;

// A leading "./" means "from the search folder"; the core matches globs against the
// path relative to that folder, which never starts with "./", so it is dropped.
function anchored(text: string): string {
  if (text.startsWith('./')) return text.slice(2);
  if (text.startsWith('/') || text.startsWith('**/')) return text;
  return '**/' + text;
}

export function normalizeIncludePattern(chip: string): string {
  const text = chip.replaceAll('\\', '/');
  if (text.includes('/')) return anchored(text);
  if (GLOB_CHARS.test(text)) return text;
  if (text.startsWith('.')) return '*' + text;
  return '*.' + text;
}

export function normalizeExcludePattern(chip: string): string {
  const text = chip.replaceAll('\\', '/');
  if (text.includes('/')) return anchored(text);
  const dot = text.lastIndexOf('.');
  const hasExtension = dot > 0 && dot < text.length - 1;
  if (GLOB_CHARS.test(text) || hasExtension) return text;
  return '**/' + text + '/**';
}

export const normalizeIncludePatterns = (chips: string[]) => chips.map(normalizeIncludePattern);
export const normalizeExcludePatterns = (chips: string[]) => chips.map(normalizeExcludePattern);

const TEXT_GLOBS = ['*.txt', '*.md', '*.markdown', '*.rst', '*.csv', '*.tsv', '*.json', '*.yaml', '*.yml', '*.toml', '*.xml'];
const CODE_GLOBS = [
  '*.c', '*.cc', '*.cpp', '*.cs', '*.css', '*.go', '*.java', '*.js', '*.jsx', '*.kt',
  '*.php', '*.py', '*.rb', '*.rs', '*.svelte', '*.swift', '*.ts', '*.tsx', '*.vue',
];
const LOG_GLOBS = ['*.log', '*.out', '*.err', '*.trace'];
const APPLICATION_GLOBS = ['*.json', '*.js', '*.ts', '*.xml', '*.toml', '*.yaml', '*.yml'];
const MIME_GLOBS: Record<string, string[]> = {
  'application/json': ['*.json'],
  'application/javascript': ['*.js'],
  'application/typescript': ['*.ts'],
  'application/xml': ['*.xml'],
  'text/plain': ['*.txt'],
  'text/markdown': ['*.md', '*.markdown'],
  'text/csv': ['*.csv'],
  'text/tab-separated-values': ['*.tsv'],
  'text/x-python': ['*.py'],
  'text/x-rust': ['*.rs'],
  'text/x-go': ['*.go'],
};

export function fileTypeGlobs(fileType: FileType, custom: string): string[] {
  switch (fileType) {
    case 'text':
      return [...TEXT_GLOBS];
    case 'code':
      return [...CODE_GLOBS];
    case 'logs':
      return [...LOG_GLOBS];
    case 'custom':
      return custom.split(',').flatMap((raw) => {
        const entry = raw.trim();
        if (entry === '') return [];
        if (entry === 'text/*') return TEXT_GLOBS;
        if (entry === 'application/*') return APPLICATION_GLOBS;
        if (entry.includes('*')) return [entry.replaceAll('\\', '/')];
        return Object.hasOwn(MIME_GLOBS, entry.toLowerCase()) ? MIME_GLOBS[entry.toLowerCase()] : [];
      });
    default:
      return [];
  }
}

const DAY_MS = 86_400_000;

function presetDays(preset: ModifiedPreset, customDays: number | null): number | null {
  switch (preset) {
    case '24h':
      return 1;
    case '7d':
      return 7;
    case '30d':
      return 30;
    case 'custom':
      return Math.max(1, Number(customDays) || 1);
    default:
      return null;
  }
}

/** The threshold in Unix seconds for a "modified within" choice, seen at `nowMs`. */
export function modifiedAfter(preset: ModifiedPreset, customDays: number | null, nowMs: number): number | null {
  const days = presetDays(preset, customDays);
  return days === null ? null : Math.trunc((nowMs - days * DAY_MS) / 1000);
}

/**
 * The request for `start_search`. The "modified within" threshold is computed from
 * the choice at `nowMs` (the moment the search starts), so a preset saved long ago
 * still means "the last 7 days" from today.
 */
export function buildSearchRequest(form: SearchForm, nowMs: number): SearchRequest {
  const o = form.options;
  return {
    query: form.query.trim(),
    path_query: trimBlanks(form.pathQuery),
    path: trimBlanks(form.path),
    regex: o.search_mode === 'regex' || o.regex,
    case_sensitive: o.case_sensitive,
    hidden: o.hidden,
    include_patterns: [...normalizeIncludePatterns(form.includePatterns), ...fileTypeGlobs(o.file_type, o.custom_file_type)],
    exclude_patterns: normalizeExcludePatterns(form.excludePatterns),
    follow_symlinks: o.follow_symlinks,
    multiline: o.multiline,
    context_lines: o.context_lines,
    min_file_size: o.min_file_size,
    max_file_size: o.max_file_size,
    modified_after: modifiedAfter(o.modified_preset, o.modified_custom_days, nowMs),
    search_supported_documents: o.search_supported_documents,
    skip_binary: o.skip_binary,
    encoding: o.encoding,
    max_matches: o.max_matches,
    respect_gitignore: o.respect_gitignore,
    ignore_node_modules: o.ignore_node_modules,
    ignore_build_artifacts: o.ignore_build_artifacts,
  };
}
