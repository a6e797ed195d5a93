// The update check against the loopback stub service: automatic and manual
// checks, each failure's text, dismissal for one tag, and a service that never
// answers ending within the time-out.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error the stub is plain JavaScript kept with the browser tests
import { startServiceStub } from '../../../tests/e2e/service_stub.mjs';
import { UpdateCheck, type UpdateDeps } from './updates.svelte';
import { serviceRequest } from '../lib/service/service';
import { DISMISSED_KEY } from '../lib/updates/releases';
import { memoryStorage } from '../lib/storage/fixtures';

let stub: { base: string; release: unknown; requests: string[]; close: () => Promise<void> };
beforeAll(async () => {
  stub = await startServiceStub();
});
afterAll(() => stub.close());

// A loaded machine can take over a second for the first loopback answer; only the
// never-answering service gets the short time-out.
function check(over: Partial<UpdateDeps> = {}, timeoutMs = 10_000) {
  const messages: string[] = [];
  const warnings: unknown[] = [];
  const opened: string[] = [];
  const storage = memoryStorage();
  const deps: UpdateDeps = {
    base: () => stub.base,
    request: (url, init, options) => serviceRequest(url, init, { ...options, timeoutMs }),
    appVersion: async () => '0.4.1',
    openUrl: async (url) => void opened.push(url),
    machine: { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' },
    storage,
    now: () => 1_000,
    showMessage: (t) => messages.push(t),
    warn: (_m, e) => warnings.push(e),
    ...over,
  };
  return { updates: new UpdateCheck(deps), messages, warnings, opened, storage };
}

describe('UpdateCheck', () => {
  it('shows a newer release with the download for this machine', async () => {
    stub.release = 'newer';
    const { updates, messages } = check();
    await updates.check(false);
    expect(updates.available).toEqual({
      currentVersion: '0.4.1',
      tagName: 'v0.5.0',
      releaseUrl: 'https://releases.example/v0.5.0',
      downloadUrl: 'https://downloads.example/trawlpelican-0.5.0-x86_64.AppImage',
      downloadName: 'trawlpelican-0.5.0-x86_64.AppImage',
    });
    expect(messages).toEqual([]);
  });

  it.each([
    ['same', false, [], 0],
    ['same', true, ['Trawlpelican 0.4.1 is up to date.'], 0],
    ['empty', true, ['Trawlpelican 0.4.1 is up to date.'], 0],
    ['null', true, ['Trawlpelican 0.4.1 is up to date.'], 0],
    ['not-found', false, [], 1],
    ['not-found', true, ['Latest release check failed with 404'], 1],
    ['error', true, ['Latest release check failed with 500'], 1],
    ['hang', true, ['The request timed out.'], 1],
  ])('%s (manual %s)', async (scenario, manual, expected, warned) => {
    stub.release = scenario;
    const { updates, messages, warnings } = check({}, scenario === 'hang' ? 1500 : 10_000);
    await updates.check(manual);
    expect(updates.available).toBeNull();
    expect(messages).toEqual(expected);
    expect(warnings).toHaveLength(warned);
  });

  it('reports unreadable JSON in a manual check', async () => {
    stub.release = 'malformed';
    const { updates, messages } = check();
    await updates.check(true);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/JSON|Unexpected|Expected/);
  });

  it('keeps the banner through a failed check and hides it when a manual check finds nothing', async () => {
    stub.release = 'newer';
    const { updates } = check();
    await updates.check(false);
    stub.release = 'error';
    await updates.check(true);
    expect(updates.available?.tagName).toBe('v0.5.0');
    stub.release = 'same';
    await updates.check(true);
    expect(updates.available).toBeNull();
  });

  it('remembers a dismissal for that tag only; a manual check clears it', async () => {
    stub.release = 'newer';
    const { updates, storage } = check();
    await updates.check(false);
    updates.dismiss();
    expect(updates.available).toBeNull();
    expect(JSON.parse(storage.data.get(DISMISSED_KEY)!)).toEqual({ tagName: 'v0.5.0', dismissedUntil: 1_000 + 259_200_000 });
    await updates.check(false);
    expect(updates.available).toBeNull();
    stub.release = { release: { tag_name: 'v0.5.1' } };
    await updates.check(false);
    expect(updates.available?.tagName).toBe('v0.5.1');
    expect(updates.available?.downloadName).toBe('release page');
    stub.release = 'newer';
    await updates.check(true);
    expect(updates.available?.tagName).toBe('v0.5.0');
    expect(storage.data.has(DISMISSED_KEY)).toBe(false);
  });

  it('opens the release page when the download cannot be opened', async () => {
    stub.release = 'newer';
    const opened: string[] = [];
    const { updates } = check({
      openUrl: async (url) => {
        opened.push(url);
        if (url.includes('downloads')) throw 'no browser';
      },
    });
    await updates.check(false);
    await updates.download();
    expect(opened).toEqual(['https://downloads.example/trawlpelican-0.5.0-x86_64.AppImage', 'https://releases.example/v0.5.0']);
  });

  it.each([
    [false, []],
    [true, ['Update checks are not set up in this build.']],
  ])('makes no request without a service base (manual %s)', async (manual, expected) => {
    const before = stub.requests.length;
    const { updates, messages } = check({ base: () => '' });
    await updates.check(manual);
    expect(stub.requests.length).toBe(before);
    expect(messages).toEqual(expected);
  });
});
