// Release versions, the download chosen per machine, the update read from the
// service's answer, and the stored dismissal.
import { describe, expect, it } from 'vitest';
import {
  DISMISSED_KEY,
  RELEASES_PAGE,
  compareReleaseVersions,
  dismissUpdate,
  isDismissed,
  pickReleaseAsset,
  readAvailableUpdate,
  type ReleaseAsset,
} from './releases';
import { memoryStorage } from '../storage/fixtures';

describe('compareReleaseVersions', () => {
  it.each([
    ['v0.5.0', '0.4.1', 1],
    ['0.4.1', '0.4.1', 0],
    ['v0.4.1+build7', '0.4.1', 0],
    ['1.2', '1.2.0', 0],
    ['1.10.0', '1.9.9', 1],
    ['0.5.0-beta.1', '0.5.0', -1],
    ['0.5.0-beta.1', '0.4.1', 1],
    ['0.5.0-beta.10', '0.5.0-beta.9', 1],
    ['0.5.0-Beta.1', '0.5.0-beta.1', 0],
    ['0.5.0-rc.1', '0.5.0-beta.2', 1],
    ['  v0.5.0  ', '0.4.1', 1],
    ['latest', '0.4.1', 0],
    ['V0.5.0', '0.4.1', 0],
    ['0.5.0-', '0.4.1', 0],
    ['', '0.4.1', 0],
    ['0.5.0', 'garbage', 0],
  ])('%j vs %j', (a, b, expected) => expect(compareReleaseVersions(a, b)).toBe(expected));
});

const asset = (name: string): ReleaseAsset => ({ name, browser_download_url: `https://dl.example/${name}` });

describe('pickReleaseAsset', () => {
  const linux = { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' };
  const linuxArm = { platform: 'Linux aarch64', userAgent: 'Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15' };
  const windows = { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' };
  const mac = { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' };
  const all = ['tp-x64.exe', 'tp-x64.msi', 'tp-arm64.dmg', 'tp_amd64.deb', 'tp-x86_64.AppImage', 'tp-aarch64.deb'].map(asset);

  it.each([
    ['Linux x86_64 prefers the AppImage', linux, all, 'tp-x86_64.AppImage'],
    ['Linux aarch64', linuxArm, all, 'tp-aarch64.deb'],
    ['Windows x64 takes .msi over an earlier .exe', windows, all, 'tp-x64.msi'],
    ['macOS (Intel) falls back to the platform words', mac, all, 'tp-arm64.dmg'],
    ['architecture words alone', linux, ['tp-x64.zip', 'other.zip'].map(asset), 'tp-x64.zip'],
    ['nothing matches: the first asset', linux, ['notes.txt', 'source.zip'].map(asset), 'notes.txt'],
  ])('%s', (_name, machine, assets, expected) => expect(pickReleaseAsset(assets, machine)?.name).toBe(expected));

  it('answers none without assets', () => expect(pickReleaseAsset([], linux)).toBeNull());
});

describe('readAvailableUpdate', () => {
  const machine = { platform: 'Linux x86_64', userAgent: 'X11; Linux x86_64' };
  const release = (r: unknown) => ({ release: r });

  it('announces a newer tag with the chosen download', () => {
    const update = readAvailableUpdate(
      release({ tag_name: ' v0.5.0 ', html_url: 'https://r.example/v0.5.0', assets: [asset('tp_amd64.deb')], extra: 1 }),
      '0.4.1',
      machine,
    );
    expect(update).toEqual({
      currentVersion: '0.4.1',
      tagName: 'v0.5.0',
      releaseUrl: 'https://r.example/v0.5.0',
      downloadUrl: 'https://dl.example/tp_amd64.deb',
      downloadName: 'tp_amd64.deb',
    });
  });

  it('falls back to the release page, and to the fixed page for unsafe or missing addresses', () => {
    expect(readAvailableUpdate(release({ tag_name: 'v0.5.0', html_url: 'https://r.example/x' }), '0.4.1', machine)).toMatchObject({
      downloadUrl: 'https://r.example/x',
      downloadName: 'release page',
    });
    const unsafe = readAvailableUpdate(
      release({
        tag_name: 'v0.5.0',
        html_url: 'javascript:alert(1)',
        assets: [{ name: 'tp.deb', browser_download_url: 'file:///etc/passwd' }],
      }),
      '0.4.1',
      machine,
    );
    expect(unsafe).toMatchObject({ releaseUrl: RELEASES_PAGE, downloadUrl: RELEASES_PAGE, downloadName: 'release page' });
  });

  it.each([
    ['no release member', {}],
    ['release null', release(null)],
    ['the same version', release({ tag_name: '0.4.1' })],
    ['build text only', release({ tag_name: 'v0.4.1+build7' })],
    ['an empty tag', release({ tag_name: '  ' })],
    ['a tag that is not text', release({ tag_name: 5 })],
    ['an unparsable tag', release({ tag_name: 'latest' })],
    ['not an object', 'v0.5.0'],
  ])('%s: no update', (_name, answer) => expect(readAvailableUpdate(answer, '0.4.1', machine)).toBeNull());
});

describe('dismissal', () => {
  const now = 1_000_000;
  it.each([
    ['nothing stored', null, 'v0.5.0', false, 'kept'],
    ['the same tag, in time', { tagName: 'v0.5.0', dismissedUntil: now + 1 }, 'v0.5.0', true, 'kept'],
    ['a newer tag', { tagName: 'v0.5.0', dismissedUntil: now + 1 }, 'v0.5.1', false, 'kept'],
    ['the same tag, expired', { tagName: 'v0.5.0', dismissedUntil: now }, 'v0.5.0', false, 'deleted'],
    ['another tag, expired', { tagName: 'v0.4.9', dismissedUntil: now - 5 }, 'v0.5.0', false, 'kept'],
    ['tagName a number', { tagName: 5, dismissedUntil: now + 1 }, 'v0.5.0', false, 'deleted'],
    ['dismissedUntil text', { tagName: 'v0.5.0', dismissedUntil: '9999' }, 'v0.5.0', false, 'deleted'],
    ['not JSON', 'nope{', 'v0.5.0', false, 'deleted'],
  ])('%s', (_name, stored, tag, dismissed, after) => {
    const storage = memoryStorage(
      stored === null ? {} : { [DISMISSED_KEY]: typeof stored === 'string' ? stored : JSON.stringify(stored) },
    );
    expect(isDismissed(storage, tag, now)).toBe(dismissed);
    if (stored !== null) expect(storage.data.has(DISMISSED_KEY) ? 'kept' : 'deleted').toBe(after);
  });

  it('dismisses one tag for three days', () => {
    const storage = memoryStorage();
    dismissUpdate(storage, 'v0.5.0', now);
    expect(JSON.parse(storage.data.get(DISMISSED_KEY)!)).toEqual({ tagName: 'v0.5.0', dismissedUntil: now + 259_200_000 });
    expect(isDismissed(storage, 'v0.5.0', now + 259_199_999)).toBe(true);
    expect(isDismissed(storage, 'v0.5.0', now + 259_200_000)).toBe(false);
  });
});
