// A launch request applied to the form: what it replaces and what it leaves.
import { describe, expect, it } from 'vitest';
import type { CliLaunchRequest } from '../bridge/commands';
import { applyLaunchToForm } from './launch';
import { defaultOptions } from './options';
import type { SearchForm } from './request';

const request = (more: Partial<CliLaunchRequest> = {}): CliLaunchRequest => ({
  query: 'needle',
  path: '/srv',
  regex: true,
  case_sensitive: false,
  globs: [],
  hidden: false,
  follow_symlinks: false,
  context_lines: null,
  no_ignore: false,
  start: true,
  ...more,
});

function filledForm(): SearchForm {
  return {
    query: 'old',
    pathQuery: 'name',
    path: '/old',
    includePatterns: ['*.md'],
    excludePatterns: ['target'],
    options: { ...defaultOptions(), context_lines: 5, max_file_size: '1M', sort_by: 'path', multiline: true },
  };
}

describe('applyLaunchToForm', () => {
  it('splits globs into include and exclude chips, replacing both lists', () => {
    const form = filledForm();
    applyLaunchToForm(form, request({ globs: ['*.rs', '!target', '', '!!x', 'a!b'] }));
    expect(form.includePatterns).toEqual(['*.rs', '', 'a!b']);
    expect(form.excludePatterns).toEqual(['target', '!x']);
    applyLaunchToForm(form, request({ globs: [] }));
    expect(form.includePatterns).toEqual([]);
    expect(form.excludePatterns).toEqual([]);
  });

  it('keeps text and location for null fields and leaves other options and the name filter', () => {
    const form = filledForm();
    applyLaunchToForm(form, request({ query: null, path: null }));
    expect(form).toMatchObject({ query: 'old', path: '/old', pathQuery: 'name' });
    expect(form.options).toMatchObject({ max_file_size: '1M', sort_by: 'path', multiline: true, context_lines: 0 });
  });

  it.each([
    [{ regex: true }, { regex: true, search_mode: 'regex' }],
    [{ regex: false }, { regex: false, search_mode: 'literal' }],
    [{ case_sensitive: true, hidden: true, follow_symlinks: true }, { case_sensitive: true, hidden: true, follow_symlinks: true }],
    [{ context_lines: 20 }, { context_lines: 20 }],
    [{ no_ignore: true }, { respect_gitignore: false }],
    [{ no_ignore: false }, { respect_gitignore: true }],
  ] as const)('%j sets %j', (fields, options) => {
    const form = filledForm();
    form.options.respect_gitignore = !('no_ignore' in fields && !fields.no_ignore);
    applyLaunchToForm(form, request(fields));
    expect(form.options).toMatchObject(options);
  });
});
