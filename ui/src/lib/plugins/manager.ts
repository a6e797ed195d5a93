// What the plugin manager shows, read from one plugin index summary: the rows of the
// plugin list, the record and versions of the plugin shown, its status line, and
// the texts of failures.
import type {
  InstalledPluginStatus,
  PluginIndexSummary,
  PluginSummary,
  PluginValidationError,
} from '../bridge';
import { textCollator } from '../locale/collation';

/** One record per plugin id, in first-occurrence order; an active later record replaces the first. */
export function pluginRows(summary: PluginIndexSummary | null): InstalledPluginStatus[] {
  const rows: InstalledPluginStatus[] = [];
  const at = new Map<string, number>();
  for (const record of summary?.installed_plugins ?? []) {
    const index = at.get(record.id);
    if (index === undefined) {
      at.set(record.id, rows.length);
      rows.push(record);
    } else if (record.is_active && !rows[index].is_active) {
      rows[index] = record;
    }
  }
  return rows;
}

/** The chosen plugin while it still has a row, else the first row's. */
export function currentPluginId(rows: InstalledPluginStatus[], chosen: string | null): string | null {
  if (rows.length === 0) return null;
  if (chosen && rows.some((r) => r.id === chosen)) return chosen;
  return rows[0].id;
}

/**
 * The row (by plugin id) that takes the keys once an uninstall of `pluginId` has taken
 * its controls away, from the rows' ids before and after it: the plugin's own while it
 * still has one, else the nearest that followed it, else the nearest before it; none
 * when no row is left.
 */
export function rowAfterUninstall(before: readonly string[], after: readonly string[], pluginId: string): string | null {
  if (after.includes(pluginId)) return pluginId;
  const at = before.indexOf(pluginId);
  const nearest = [...before.slice(at + 1), ...before.slice(0, Math.max(at, 0)).reverse()];
  return nearest.find((id) => after.includes(id)) ?? after[0] ?? null;
}

/** The plugin's active record, else its first one. */
export function detailRecord(summary: PluginIndexSummary | null, id: string | null): InstalledPluginStatus | null {
  const records = (summary?.installed_plugins ?? []).filter((r) => r.id === id);
  return records.find((r) => r.is_active) ?? records[0] ?? null;
}

const natural = textCollator({ numeric: true });

/** Every record of the plugin, newest version first (runs of digits compare by value). */
export function pluginVersions(summary: PluginIndexSummary | null, id: string | null): InstalledPluginStatus[] {
  return (summary?.installed_plugins ?? []).filter((r) => r.id === id).sort((a, b) => natural.compare(b.version, a.version));
}

export function pluginCounts(summary: PluginIndexSummary | null, id: string | null): PluginSummary | null {
  return summary?.plugin_summaries.find((s) => s.plugin_id === id) ?? null;
}

export function statusText(
  summary: PluginIndexSummary | null,
  record: InstalledPluginStatus | null,
  counts: PluginSummary | null,
): string {
  if (!summary) return 'Idle';
  if (record && !record.enabled) return 'Plugin is disabled';
  if (summary.paused) return 'Processing paused';
  const queued = counts?.queued_count ?? 0;
  if (summary.search_active && queued > 0) return `Waiting for search to finish (${queued} queued)`;
  if (summary.plugin_state === 'working') return queued > 0 ? `${queued} queued` : 'Working';
  return 'Idle';
}

/** A failed enable, disable or set-active as the "Plugin cannot run" text. */
export function actionErrorText(failure: unknown): string {
  if (typeof failure === 'string' && failure.trim()) return failure.trim();
  if (failure instanceof Error && failure.message.trim()) return failure.message.trim();
  return 'Plugin validation failed';
}

/** A failed install as shown on the Install page: the native message unchanged. */
export function installErrorText(failure: unknown): string {
  if (typeof failure === 'string' && failure) return failure;
  if (failure instanceof Error && failure.message) return failure.message;
  return 'Install failed';
}

export function validationKey(e: PluginValidationError): string {
  return JSON.stringify([e.plugin_id, e.version, e.message]);
}

/** The first validation error not dismissed yet. */
export function currentValidationError(
  summary: PluginIndexSummary | null,
  dismissed: ReadonlySet<string>,
): PluginValidationError | null {
  return summary?.plugin_validation_errors.find((e) => !dismissed.has(validationKey(e))) ?? null;
}

/**
 * The local path of the first file in a dropped `text/uri-list`: a `file:` address
 * with no host or `localhost`, percent-decoded; null for anything else.
 */
export function pathFromUriList(list: string): string | null {
  const first = list
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== '' && !line.startsWith('#'));
  if (!first) return null;
  let url: URL;
  try {
    url = new URL(first);
  } catch {
    return null;
  }
  if (url.protocol !== 'file:' || (url.hostname !== '' && url.hostname !== 'localhost')) return null;
  try {
    const path = decodeURIComponent(url.pathname);
    return path.startsWith('/') && !path.includes('\0') ? path : null;
  } catch {
    return null;
  }
}
