// File-opening overrides: per extension, a command template such as
// `gvim +{line} {path}` that opens a result file instead of the desktop's
// default application. This module holds the pure parts: extension rules,
// splitting a template into program and arguments, quoting a program path,
// the template preview, reading the stored configuration (also its older
// form) and building the `open_file_path` request for a hit (absent members left out).
//
//     const config = parseFileOpenerConfig(localStorage.getItem(OPENERS_KEY));
//     findOpenerRule('/src/Main.RS', config)          // { extension: 'rs', template: 'gvim +{line} {path}' }
//     splitCommandTemplate('"/opt/My Ed/ed" {path}')  // { command: '/opt/My Ed/ed', arguments: ['{path}'] }
//
// The native side replaces the placeholders and starts the program without a
// shell; the page only chooses the words. Quoting is made to round-trip with the
// splitter (which gives backslashes no meaning): a program path holding a blank
// or a quote is wrapped in the quote character it does not hold.

import type { OpenFileRequest } from '../bridge';
import { joinedPathBytes } from '../results/pathBytes';
import { SEPARATOR, isSeparator, lastSeparator, trimBlanks, withoutTrailingSeparators } from '../paths/paths';

/** The local-storage key (with a dot, unlike the page's other keys). */
export const OPENERS_KEY = 'trawlpelican.file-openers.v1';

export interface FileOpenerRule {
  extension: string;
  template: string;
}

export interface FileOpenerConfig {
  rules: FileOpenerRule[];
}

export interface SplitCommand {
  command: string;
  arguments: string[];
}

export const PREVIEW_LINE = 42;
export const PREVIEW_COLUMN = 7;

/** Trimmed, one leading "*." or "." removed, lower-cased: ".TXT", "*.txt", " txt " → "txt". */
export function normalizeExtension(text: string): string {
  let value = String(text ?? '').trim();
  if (value.startsWith('*.')) value = value.slice(2);
  else if (value.startsWith('.')) value = value.slice(1);
  return value.toLowerCase();
}

/** The normalised text after the last "." of the last path segment, or null when it has no dot. */
export function pathExtension(path: string): string | null {
  const name = path.slice(lastSeparator(path) + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  return normalizeExtension(name.slice(dot + 1));
}

/** The first rule for the path's extension, or null. */
export function findOpenerRule(path: string, config: FileOpenerConfig): FileOpenerRule | null {
  const extension = pathExtension(path);
  if (extension === null || extension === '') return null;
  return config.rules.find((rule) => rule.extension === extension) ?? null;
}

/**
 * The words of a template: quotes (" or ') group, an empty pair gives an empty
 * word, backslashes are ordinary. Null when there is no word or the first is empty.
 */
export function splitCommandTemplate(template: string): SplitCommand | null {
  const words: string[] = [];
  let word = '';
  let started = false;
  let quote: string | null = null;
  for (const ch of template.trim()) {
    if (quote !== null) {
      if (ch === quote) quote = null;
      else word += ch;
      started = true;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      started = true;
    } else if (/\s/.test(ch)) {
      if (started) words.push(word);
      word = '';
      started = false;
    } else {
      word += ch;
      started = true;
    }
  }
  if (started) words.push(word);
  if (words.length === 0 || words[0] === '') return null;
  return { command: words[0], arguments: words.slice(1) };
}

/**
 * A program path as the first word of a template, so that splitting gives it
 * back: trimmed; wrapped in double quotes when it holds white space or a single
 * quote, in single quotes when it holds a double quote. Null when it holds both
 * kinds of quote, which no template can express.
 */
export function quoteCommand(text: string): string | null {
  const value = text.trim();
  const double = value.includes('"');
  const single = value.includes("'");
  if (double && single) return null;
  if (double) return `'${value}'`;
  if (single || /\s/.test(value)) return `"${value}"`;
  return value;
}

/** The shown message when a chosen program cannot be put into a template. */
export const UNQUOTABLE = 'This program path holds both kinds of quote and cannot be used in a command template.';

/** The template's first word as the rule list shows it (no quote marks), or ''. */
export function templateCommand(template: string): string {
  return splitCommandTemplate(template)?.command ?? '';
}

/**
 * The template after Browse chose `chosen`: the first word (a "…" or '…' text,
 * or a run of non-blanks) replaced by the quoted program, " {path}" added when
 * nothing follows. Null when the program cannot be quoted.
 */
export function templateWithProgram(template: string, chosen: string): string | null {
  const quoted = quoteCommand(chosen);
  if (quoted === null) return null;
  const rest = template.trim().replace(/^(?:"[^"]*"?|'[^']*'?|\S+)/, '').trim();
  return rest === '' ? `${quoted} {path}` : `${quoted} ${rest}`;
}

/** The example path the preview uses for an extension input. */
export function previewPath(extensionInput: string): string {
  return `/example/search-result.${normalizeExtension(extensionInput) || 'txt'}`;
}

/** Every placeholder of the template as typed replaced with the example values; null for an empty template. */
export function templatePreview(template: string, extensionInput: string): string | null {
  if (template === '') return null;
  return template
    .split('{path}')
    .join(previewPath(extensionInput))
    .split('{line}')
    .join(String(PREVIEW_LINE))
    .split('{column}')
    .join(String(PREVIEW_COLUMN));
}

/** The checks of a rule that need no native call, in order; the first failure's message, or null. */
export function checkTemplate(extensionInput: string, templateInput: string): string | null {
  if (normalizeExtension(extensionInput) === '') return 'Enter one file extension.';
  const template = templateInput.trim();
  if (!template.includes('{path}')) return 'The command template must include {path}.';
  if (!splitCommandTemplate(template)) return 'Enter an application or executable.';
  return null;
}

/** The duplicate check, run after the native command check: the message, or null. */
export function checkDuplicate(rules: readonly FileOpenerRule[], extension: string, editing: number | null): string | null {
  const clash = rules.some((rule, i) => i !== editing && rule.extension === extension);
  return clash ? `An override for .${extension} already exists.` : null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored text (null when absent) read into a configuration; junk gives fewer rules, never an error. */
export function parseFileOpenerConfig(text: string | null): FileOpenerConfig {
  let data: unknown;
  try {
    data = JSON.parse(text ?? '{}');
  } catch {
    return { rules: [] };
  }
  if (!isObject(data) || !Array.isArray(data.rules)) return { rules: [] };
  const rules: FileOpenerRule[] = [];
  for (const entry of data.rules) {
    if (!isObject(entry)) continue;
    if (typeof entry.extension === 'string' && typeof entry.template === 'string') {
      const extension = normalizeExtension(entry.extension);
      const template = entry.template.trim();
      if (extension !== '' && template !== '') rules.push({ extension, template });
    } else if (Array.isArray(entry.extensions) && typeof entry.command === 'string') {
      // The older form: one command with argument words for several extensions.
      const program = quoteCommand(entry.command);
      if (program === null) continue;
      const words = Array.isArray(entry.arguments) ? entry.arguments.map((a) => String(a)) : [];
      const template = [program, ...words].join(' ').trim();
      for (const raw of entry.extensions) {
        const extension = normalizeExtension(String(raw));
        if (extension !== '' && template !== '') rules.push({ extension, template });
      }
    }
  }
  return { rules };
}

export function serializeFileOpenerConfig(config: FileOpenerConfig): string {
  return JSON.stringify({ rules: config.rules.map(({ extension, template }) => ({ extension, template })) });
}

// ---- opening a hit ------------------------------------------------------------------

/** The parts of a search hit that opening reads. */
export interface OpenableHit {
  path: string;
  line_number: number;
  submatches: readonly { start: number; end: number }[];
  preview_path?: string;
  plugin_id?: string;
}

/**
 * The path to open: an absolute one ("/…") unchanged, else joined to the search
 * location. A relative hit that already begins with a relative location (ripgrep
 * reports it so) is not joined a second time. Null for an empty path.
 */
export function resolveOpenPath(path: string, location: string): string | null {
  const value = trimBlanks(path);
  if (value === '') return null;
  if (isSeparator(value[0])) return value;
  const base = withoutTrailingSeparators(trimBlanks(location));
  if (base !== '' && !isSeparator(base[0]) && (value === base || value.startsWith(base + SEPARATOR))) return value;
  return base + SEPARATOR + value;
}

/**
 * The bytes of the path `resolveOpenPath` gives, for a hit whose name is not UTF-8
 * (`pathBytes`, its `path_bytes`): the hit's own, or, when the path was joined to
 * the location, the location's first. Undefined without bytes.
 */
export function resolveOpenBytes(path: string, pathBytes: string | undefined, location: string): string | undefined {
  if (pathBytes === undefined) return undefined;
  const value = trimBlanks(path);
  const resolved = resolveOpenPath(path, location);
  if (resolved === null || resolved === value) return pathBytes;
  return joinedPathBytes(resolved.slice(0, resolved.length - value.length), pathBytes);
}

export interface OpenContext {
  /** The location the shown hits were searched in. */
  location: string;
  /** The selected hit, if any. */
  selected: OpenableHit | null;
  config: FileOpenerConfig;
}

/**
 * The request for opening `path` at an optional line and column. Without a line,
 * the selected hit supplies it when it lies in this very path. A hit in text a
 * plugin extracted from a document carries the extracted text's line numbers,
 * which mean nothing in the document: such a hit supplies no line or column.
 */
export function buildOpenRequest(
  path: string,
  line: number | undefined,
  column: number | undefined,
  context: OpenContext,
): OpenFileRequest | null {
  const resolved = resolveOpenPath(path, context.location);
  if (resolved === null) return null;
  const request: OpenFileRequest = { path: resolved };
  const hit = context.selected && context.selected.path === path ? context.selected : null;
  const fromDocument = !!hit && (hit.preview_path !== undefined || hit.plugin_id !== undefined);
  if (fromDocument) {
    // Neither line nor column: the numbers belong to the extracted text.
  } else if (line !== undefined) {
    request.line = line;
    request.column = column ?? 1;
  } else if (hit) {
    request.line = hit.line_number;
    request.column = column ?? (hit.submatches[0]?.start ?? 0) + 1;
  } else {
    request.column = 1;
  }
  const rule = findOpenerRule(resolved, context.config);
  const split = rule ? splitCommandTemplate(rule.template) : null;
  if (split) {
    request.command = split.command;
    request.arguments = split.arguments;
  }
  return request;
}
