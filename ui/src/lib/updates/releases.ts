// Reading the release service's answer: version comparison, the download chosen
// for this machine, the update the banner announces, and the stored dismissal.
//
//     compareReleaseVersions('v0.5.0', '0.4.1')       // 1
//     compareReleaseVersions('0.5.0-beta.1', '0.5.0') // -1
//     compareReleaseVersions('latest', '0.4.1')       // 0: unparsable never offers an update
//     readAvailableUpdate(json, '0.4.1', machine)     // { tagName: 'v0.5.0', downloadUrl, ... } | null
//
// Release fields come from the network: they are only ever shown as text, and
// only http and https addresses from them are kept (anything else falls back to
// the fixed releases page).

import { RELEASES_PAGE } from '../config';
import { textCollator } from '../locale/collation';
import { readText, removeText, writeText } from '../storage/storage';

export { RELEASES_PAGE };
export const DISMISSED_KEY = 'trawlpelican:dismissed-update';
export const DISMISS_FOR_MS = 259_200_000;

export interface ParsedVersion {
  parts: number[];
  prerelease: string;
}

const VERSION = /^v?(\d+(?:\.\d+)*)(?:-([0-9A-Za-z.-]+))?(?:\+.*)?$/s;

export function parseReleaseVersion(text: string): ParsedVersion | null {
  const found = VERSION.exec(text.trim());
  if (!found) return null;
  return { parts: found[1].split('.').map(Number), prerelease: found[2] ?? '' };
}

const collator = textCollator({ numeric: true, sensitivity: 'base' });

/** 1 when a is newer, -1 when older, 0 when equal or either does not parse. */
export function compareReleaseVersions(a: string, b: string): number {
  const x = parseReleaseVersion(a);
  const y = parseReleaseVersion(b);
  if (!x || !y) return 0;
  for (let i = 0; i < Math.max(x.parts.length, y.parts.length); i++) {
    const d = (x.parts[i] ?? 0) - (y.parts[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  if (x.prerelease === y.prerelease) return 0;
  if (x.prerelease === '') return 1;
  if (y.prerelease === '') return -1;
  return Math.sign(collator.compare(x.prerelease, y.prerelease));
}

export interface ReleaseAsset {
  name: string;
  browser_download_url: string;
}

export interface Machine {
  platform: string;
  userAgent: string;
}

function keep(assets: ReleaseAsset[], platformWords: string[], archWords: string[]): ReleaseAsset | null {
  const kept = assets.filter((asset) => {
    const name = asset.name.toLowerCase();
    const platformOk = platformWords.length === 0 || platformWords.some((w) => name.includes(w));
    const archOk = archWords.length === 0 || archWords.some((w) => name.includes(w));
    return platformOk && archOk;
  });
  if (kept.length === 0) return null;
  const endsIn = (suffixes: string[]) => kept.find((a) => suffixes.some((s) => a.name.toLowerCase().endsWith(s)));
  return endsIn(['.dmg', '.msi', '.appimage']) ?? endsIn(['.deb', '.rpm', '.exe']) ?? kept[0];
}

/** The download for this machine: platform and architecture words, then either alone, else the first. */
export function pickReleaseAsset(assets: ReleaseAsset[], machine: Machine): ReleaseAsset | null {
  if (assets.length === 0) return null;
  const platform = machine.platform.toLowerCase();
  const agent = machine.userAgent.toLowerCase();
  const arm = platform.includes('arm') || agent.includes('arm64') || agent.includes('aarch64');
  const platformWords = platform.includes('mac')
    ? ['mac', 'darwin', 'apple', 'dmg']
    : platform.includes('win')
      ? ['windows', 'win', 'msi', 'exe']
      : ['linux', 'appimage', 'deb', 'rpm', 'tar.gz'];
  const archWords = arm ? ['arm64', 'aarch64'] : ['x64', 'x86_64', 'amd64'];
  return keep(assets, platformWords, archWords) ?? keep(assets, platformWords, []) ?? keep(assets, [], archWords) ?? assets[0];
}

export interface AvailableUpdate {
  currentVersion: string;
  tagName: string;
  releaseUrl: string;
  downloadUrl: string;
  downloadName: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** An http or https address from the network, else null. */
export function webAddress(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  try {
    const url = new URL(value.trim());
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}

/** The update the answer announces against `running`, or null when there is none. */
export function readAvailableUpdate(answer: unknown, running: string, machine: Machine): AvailableUpdate | null {
  const release = isObject(answer) ? answer.release : undefined;
  if (!isObject(release)) return null;
  const tagName = typeof release.tag_name === 'string' ? release.tag_name.trim() : '';
  if (tagName === '' || compareReleaseVersions(tagName, running) <= 0) return null;
  const assets = (Array.isArray(release.assets) ? release.assets : []).filter(
    (a): a is ReleaseAsset => isObject(a) && typeof a.name === 'string' && typeof a.browser_download_url === 'string',
  );
  const asset = pickReleaseAsset(assets, machine);
  const releaseUrl = webAddress(release.html_url) ?? RELEASES_PAGE;
  const download = asset ? webAddress(asset.browser_download_url) : null;
  return {
    currentVersion: running,
    tagName,
    releaseUrl,
    downloadUrl: download ?? releaseUrl,
    downloadName: asset && download ? asset.name : 'release page',
  };
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** True while `tag` is dismissed; a malformed entry, or an expired one for this tag, is deleted. */
export function isDismissed(storage: Storage, tag: string, now: number): boolean {
  const text = readText(DISMISSED_KEY, storage);
  if (text === null) return false;
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    clearDismissal(storage);
    return false;
  }
  if (!isObject(data) || typeof data.tagName !== 'string' || typeof data.dismissedUntil !== 'number') {
    clearDismissal(storage);
    return false;
  }
  if (data.tagName !== tag) return false;
  if (data.dismissedUntil > now) return true;
  clearDismissal(storage);
  return false;
}

/** A refused write still lets the banner go away for this run. */
export function dismissUpdate(storage: Storage, tag: string, now: number): void {
  writeText(DISMISSED_KEY, JSON.stringify({ tagName: tag, dismissedUntil: now + DISMISS_FOR_MS }), storage);
}

export function clearDismissal(storage: Storage): void {
  removeText(DISMISSED_KEY, storage);
}
