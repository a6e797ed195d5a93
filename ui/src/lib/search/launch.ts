// A launch request from the command line applied to the search form: only the
// fields it carries change; the name filter and every other option stay.
import type { CliLaunchRequest } from '../bridge/commands';
import type { SearchForm } from './request';

export function applyLaunchToForm(form: SearchForm, request: CliLaunchRequest): void {
  if (request.query !== null) form.query = request.query;
  if (request.path !== null) form.path = request.path;
  const globs = Array.isArray(request.globs) ? request.globs : [];
  form.includePatterns = globs.filter((g) => !g.startsWith('!'));
  form.excludePatterns = globs.filter((g) => g.startsWith('!')).map((g) => g.slice(1));
  const o = form.options;
  o.regex = request.regex;
  o.search_mode = request.regex ? 'regex' : 'literal';
  o.case_sensitive = request.case_sensitive;
  o.hidden = request.hidden;
  o.follow_symlinks = request.follow_symlinks;
  o.context_lines = request.context_lines ?? 0;
  o.respect_gitignore = !request.no_ignore;
}
