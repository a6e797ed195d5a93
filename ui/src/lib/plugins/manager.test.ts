import { describe, expect, it } from 'vitest';
import type { InstalledPluginStatus, PluginIndexSummary } from '../bridge';
import { currentPluginId, detailRecord, pathFromUriList, pluginRows, pluginVersions, rowAfterUninstall } from './manager';

const rec = (id: string, version: string, is_active = false): InstalledPluginStatus => ({
  id,
  name: id + ' plugin',
  version,
  is_active,
  enabled: true,
  handles: ['.pdf'],
  root_path: `/p/${id}/${version}`,
  capabilities: { text: true, layout: false, ocr: false },
});
const withRecords = (installed_plugins: InstalledPluginStatus[]) => ({ installed_plugins }) as PluginIndexSummary;

describe('plugin rows and versions', () => {
  const summary = withRecords([rec('a', '1.9.2'), rec('b', '1.0.0'), rec('a', '1.10.0', true), rec('c', '2.0.0'), rec('c', '3.0.0')]);

  it('keeps one row per plugin in first-occurrence order, the active record in place of the first', () => {
    expect(pluginRows(summary).map((r) => `${r.id}@${r.version}`)).toEqual(['a@1.10.0', 'b@1.0.0', 'c@2.0.0']);
    expect(detailRecord(summary, 'a')?.version).toBe('1.10.0');
    expect(detailRecord(summary, 'c')?.version).toBe('2.0.0');
  });

  it('sorts versions newest first with digit runs compared by value', () => {
    expect(pluginVersions(summary, 'a').map((r) => r.version)).toEqual(['1.10.0', '1.9.2']);
  });

  it('shows the chosen plugin while it has a row, else the first', () => {
    const rows = pluginRows(summary);
    expect(currentPluginId(rows, 'b')).toBe('b');
    expect(currentPluginId(rows, 'gone')).toBe('a');
    expect(currentPluginId(rows, '')).toBe('a');
    expect(currentPluginId([], 'b')).toBeNull();
  });
});

describe('rowAfterUninstall', () => {
  it.each([
    ['the next row takes the place of the plugin gone', ['a', 'b', 'c'], ['a', 'c'], 'b', 'c'],
    ['the row before, when the last one went', ['a', 'b', 'c'], ['a', 'b'], 'c', 'b'],
    ['the plugin itself, while another of its versions keeps its row', ['a', 'b'], ['a', 'b'], 'a', 'a'],
    ['the nearest that is left, when more went meanwhile', ['a', 'b', 'c', 'd'], ['a', 'd'], 'b', 'd'],
    ['a row that came meanwhile, when no other is left', ['a'], ['z'], 'a', 'z'],
    ['none, when the list is empty', ['a'], [], 'a', null],
  ] as const)('%s', (_, before, after, gone, expected) => {
    expect(rowAfterUninstall(before, after, gone)).toBe(expected);
  });
});

describe('pathFromUriList', () => {
  it.each([
    ['file:///home/ann/My%20Plugin.tpplugin', '/home/ann/My Plugin.tpplugin'],
    ['# dragged\r\nfile:///tmp/a.tpplugin\r\nfile:///tmp/b.tpplugin\r\n', '/tmp/a.tpplugin'],
    ['file://localhost/tmp/a.tpplugin', '/tmp/a.tpplugin'],
    ['file://otherhost/tmp/a.tpplugin', null],
    ['https://example.com/a.tpplugin', null],
    ['file:///tmp/%00a.tpplugin', null],
    ['', null],
  ])('%j → %j', (list, path) => {
    expect(pathFromUriList(list)).toBe(path);
  });
});
