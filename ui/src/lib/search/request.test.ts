// Requests built from the form: chip normalisation, file-type globs, the "modified
// within" threshold taken at search time, and the fields in the core's order.
import { describe, expect, it } from 'vitest';
import { defaultOptions, type SearchOptions } from './options';
import {
  buildSearchRequest,
  fileTypeGlobs,
  modifiedAfter,
  normalizeExcludePattern,
  normalizeIncludePattern,
  type SearchForm,
} from './request';

describe('include chips', () => {
  it.each([
    ['txt', '*.txt'],
    ['.txt', '*.txt'],
    ['src/**/*.rs', '**/src/**/*.rs'],
    ['Project Notes/*.txt', '**/Project Notes/*.txt'],
    ['/abs/*.rs', '/abs/*.rs'],
    ['**/y', '**/y'],
    ['a\\b\\*.c', '**/a/b/*.c'],
    ['*.{c,h}', '*.{c,h}'],
    ['file?.md', 'file?.md'],
    ['[ab].txt', '[ab].txt'],
    // "./" anchors at the search folder, which is how the core matches relative paths
    ['./x/*', 'x/*'],
    ['.\\src\\*.c', 'src/*.c'],
  ])('%s -> %s', (chip, sent) => expect(normalizeIncludePattern(chip)).toBe(sent));
});

describe('exclude chips', () => {
  it.each([
    ['node_modules', '**/node_modules/**'],
    ['build output', '**/build output/**'],
    ['*.tmp', '*.tmp'],
    ['a.b', 'a.b'],
    ['.env', '**/.env/**'],
    ['x.', '**/x./**'],
    ['target/debug', '**/target/debug'],
    ['/tmp/x', '/tmp/x'],
    ['a\\b', '**/a/b'],
  ])('%s -> %s', (chip, sent) => expect(normalizeExcludePattern(chip)).toBe(sent));
});

describe('file-type globs', () => {
  const TEXT = ['*.txt', '*.md', '*.markdown', '*.rst', '*.csv', '*.tsv', '*.json', '*.yaml', '*.yml', '*.toml', '*.xml'];
  it.each([
    ['all', '', []],
    ['text', '', TEXT],
    ['logs', '', ['*.log', '*.out', '*.err', '*.trace']],
    ['custom', 'text/*, *.log, application/json', [...TEXT, '*.log', '*.json']],
    ['custom', 'json', []],
    ['custom', '', []],
    ['custom', ' , TEXT/Markdown ,', ['*.md', '*.markdown']],
    ['custom', 'application/*', ['*.json', '*.js', '*.ts', '*.xml', '*.toml', '*.yaml', '*.yml']],
    ['custom', 'logs\\*.txt, text/x-go, image/png, constructor', ['logs/*.txt', '*.go']],
  ] as const)('%s %j', (type, custom, globs) => expect(fileTypeGlobs(type, custom)).toEqual(globs));

  it('code has its 19 extensions', () => {
    const code = fileTypeGlobs('code', '');
    expect(code).toHaveLength(19);
    expect(code).toContain('*.svelte');
  });
});

const NOW = Date.UTC(2026, 0, 31, 12, 0, 0);
const DAY = 86_400;

describe('modified within', () => {
  it.each([
    ['any', 14, null],
    ['24h', 14, NOW / 1000 - DAY],
    ['7d', 14, NOW / 1000 - 7 * DAY],
    ['30d', 14, NOW / 1000 - 30 * DAY],
    ['custom', 3, NOW / 1000 - 3 * DAY],
    ['custom', 0, NOW / 1000 - DAY],
    ['custom', null, NOW / 1000 - DAY],
    ['custom', -5, NOW / 1000 - DAY],
  ] as const)('%s with %s custom days', (preset, days, expected) =>
    expect(modifiedAfter(preset, days, NOW)).toBe(expected),
  );

  it('truncates to whole seconds', () => expect(modifiedAfter('24h', 14, 1_700_000_000_999)).toBe(1_700_000_000 - DAY));
});

function form(options: Partial<SearchOptions> = {}, rest: Partial<SearchForm> = {}): SearchForm {
  return {
    query: '  needle ',
    pathQuery: ' notes ',
    path: ' /srv/data ',
    includePatterns: [],
    excludePatterns: [],
    options: { ...defaultOptions(), ...options },
    ...rest,
  };
}

describe('buildSearchRequest', () => {
  it('sends the defaults as the core reads them, in its field order', () => {
    const request = buildSearchRequest(form(), NOW);
    expect(Object.entries(request)).toEqual([
      ['query', 'needle'],
      ['path_query', 'notes'],
      ['path', '/srv/data'],
      ['regex', false],
      ['case_sensitive', false],
      ['hidden', false],
      ['include_patterns', []],
      ['exclude_patterns', []],
      ['follow_symlinks', false],
      ['multiline', false],
      ['context_lines', 0],
      ['min_file_size', ''],
      ['max_file_size', '10M'],
      ['modified_after', null],
      ['search_supported_documents', true],
      ['skip_binary', true],
      ['encoding', 'auto'],
      ['max_matches', 100000],
      ['respect_gitignore', true],
      ['ignore_node_modules', false],
      ['ignore_build_artifacts', false],
    ]);
  });

  it.each<[string, Partial<SearchOptions>, Partial<SearchForm>, Partial<ReturnType<typeof buildSearchRequest>>]>([
    ['regex mode', { search_mode: 'regex', regex: false }, {}, { regex: true }],
    ['regex flag alone', { search_mode: 'literal', regex: true }, {}, { regex: true }],
    ['case and hidden', { case_sensitive: true, hidden: true }, {}, { case_sensitive: true, hidden: true }],
    [
      'chips then file-type globs',
      { file_type: 'logs' },
      { includePatterns: ['md'], excludePatterns: ['node_modules'] },
      { include_patterns: ['*.md', '*.log', '*.out', '*.err', '*.trace'], exclude_patterns: ['**/node_modules/**'] },
    ],
    [
      'location and name filter trimmed as the core trims them',
      {},
      { path: '\u0085/srv/nel\u0085', pathQuery: '\ufeffnotes\u3000' },
      { path: '/srv/nel', path_query: '\ufeffnotes' },
    ],
    ['sizes untrimmed', { min_file_size: ' 1K', max_file_size: '' }, {}, { min_file_size: ' 1K', max_file_size: '' }],
    ['emptied numbers', { context_lines: null, max_matches: null }, {}, { context_lines: null, max_matches: null }],
    ['numbers as typed', { context_lines: 50, max_matches: -3 }, {}, { context_lines: 50, max_matches: -3 }],
    ['encoding as chosen', { encoding: 'windows-1250' }, {}, { encoding: 'windows-1250' }],
    [
      'switches',
      { follow_symlinks: true, multiline: true, search_supported_documents: false, skip_binary: false },
      {},
      { follow_symlinks: true, multiline: true, search_supported_documents: false, skip_binary: false },
    ],
    [
      'ignores',
      { respect_gitignore: false, ignore_node_modules: true, ignore_build_artifacts: true },
      {},
      { respect_gitignore: false, ignore_node_modules: true, ignore_build_artifacts: true },
    ],
  ])('%s', (_, options, rest, expected) => {
    expect(buildSearchRequest(form(options, rest), NOW)).toMatchObject(expected);
  });

  it('takes "modified within" from the moment the search starts, not the stored threshold', () => {
    const stale = form({ modified_preset: '7d', modified_after: 12345 });
    expect(buildSearchRequest(stale, NOW).modified_after).toBe(NOW / 1000 - 7 * DAY);
    expect(buildSearchRequest(form({ modified_after: 12345 }), NOW).modified_after).toBeNull();
  });
});
