// The consent record: install id rule, payload members and their order, platform
// details from user-agent texts, and submission against the loopback stub
// service (real fetch, real status handling, a service that never answers).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error the stub is plain JavaScript kept with the browser tests
import { startServiceStub } from '../../../../tests/e2e/service_stub.mjs';
import {
  KEYS,
  architecture,
  buildConsentPayload,
  isInstallId,
  newInstallId,
  platformName,
  platformVersion,
  readTelemetryState,
  saveTelemetryConsent,
  syncTelemetryConsent,
  type SyncDeps,
} from './consent';
import { serviceRequest } from '../service/service';
import { TelemetryConsent } from '../../state/telemetry.svelte';
import { memoryStorage } from '../storage/fixtures';

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const UAS = {
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15',
  ios: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
  android: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36',
  linuxArm: 'Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15 (KHTML, like Gecko)',
  linux: LINUX_UA,
};

describe('install id', () => {
  it.each([
    ['0f8fad5b-d9cb-469f-a165-70867728950e', true],
    ['0F8FAD5B-D9CB-469F-A165-70867728950E', true],
    ['0f8fad5b-d9cb-769f-a165-70867728950e', false],
    ['0f8fad5b-d9cb-469f-c165-70867728950e', false],
    ['not-an-id', false],
    ['', false],
  ])('%j', (id, ok) => expect(isInstallId(id)).toBe(ok));

  it('keeps a good id and replaces junk, storing the new one', () => {
    const kept = memoryStorage({ [KEYS.installId]: '0F8FAD5B-D9CB-469F-A165-70867728950E' });
    expect(readTelemetryState(kept).installId).toBe('0F8FAD5B-D9CB-469F-A165-70867728950E');
    const junk = memoryStorage({ [KEYS.installId]: '0f8fad5b-d9cb-769f-a165-70867728950e' });
    const made = readTelemetryState(junk).installId;
    expect(isInstallId(made)).toBe(true);
    expect(junk.data.get(KEYS.installId)).toBe(made);
  });

  it('makes version-4 ids without randomUUID', () => {
    const id = newInstallId({ getRandomValues: <T extends ArrayBufferView | null>(a: T) => a } as Crypto);
    expect(id).toMatch(/^00000000-0000-4000-8000-000000000000$/);
  });

  it('reads only exact answers and flags', () => {
    const s = readTelemetryState(
      memoryStorage({ [KEYS.consent]: 'maybe', [KEYS.prompted]: 'TRUE', [KEYS.lastSubmittedConsent]: 'no' }),
    );
    expect([s.consent, s.prompted, s.lastSubmittedConsent]).toEqual([null, false, 'no']);
  });
});

describe('machine details', () => {
  it.each([
    ['windows', 'windows', '10.0', 'x86_64'],
    ['mac', 'macos', '10.15.7', null],
    ['ios', 'macos', '17.0', null],
    ['android', 'linux', '14', null],
    ['linux', 'linux', null, 'x86_64'],
    ['linuxArm', 'linux', null, 'arm64'],
  ] as const)('%s', (name, platform, version, arch) => {
    const ua = UAS[name];
    expect(platformName(ua, '')).toBe(platform);
    expect(platformVersion(ua)).toBe(version);
    expect(architecture(ua, '')).toBe(arch);
  });

  it('uses the platform text when the user agent names nothing known', () => {
    expect(platformName('Mozilla/5.0 (X11; FreeBSD amd64)', 'FreeBSD amd64')).toBe('freebsd amd64');
    expect(platformName('Something', '')).toBe('unknown');
  });
});

describe('buildConsentPayload', () => {
  const machine = { userAgent: LINUX_UA, platform: 'Linux x86_64', screen: { width: 1920, height: 1080 }, language: 'en-GB' };
  const id = '0f8fad5b-d9cb-469f-a165-70867728950e';

  it('sends four members when declined, in order', () => {
    const text = JSON.stringify(buildConsentPayload({ installId: id, consent: 'no', appVersion: '0.4.1', ...machine }));
    expect(text).toBe(`{"install_id":"${id}","consent":"no","app_version":"0.4.1","platform":"linux"}`);
  });

  it('adds the profile when accepted, leaving out what is empty', () => {
    const text = JSON.stringify(buildConsentPayload({ installId: id, consent: 'yes', appVersion: null, ...machine }));
    expect(text).toBe(`{"install_id":"${id}","consent":"yes","platform":"linux","arch":"x86_64","screen_size":"1920x1080","locale":"en-GB"}`);
  });
});

describe('submitting against the stub service', () => {
  let stub: {
    base: string;
    consents: string[];
    consentStatus: number | string;
    requests: string[];
    close: () => Promise<void>;
  };
  beforeAll(async () => {
    stub = await startServiceStub();
  });
  afterAll(() => stub.close());

  const machine = { userAgent: LINUX_UA, platform: 'Linux x86_64', screen: { width: 800, height: 600 }, language: 'en-US' };
  function deps(storage = memoryStorage(), base = stub.base, timeoutMs = 10_000): SyncDeps & { storage: ReturnType<typeof memoryStorage> } {
    return {
      base,
      post: (url, body) =>
        serviceRequest(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body }, { timeoutMs }),
      appVersion: async () => '0.4.1',
      machine,
      storage,
      now: () => new Date('2026-12-13T19:00:00.123Z'),
    };
  }

  it('posts the answer once, members in order, and records it', async () => {
    stub.consentStatus = 204;
    const d = deps();
    const before = stub.consents.length;
    const saved = await saveTelemetryConsent('no', d);
    const id = saved.installId;
    expect(stub.consents.slice(before)).toEqual([
      `{"install_id":"${id}","consent":"no","app_version":"0.4.1","platform":"linux"}`,
    ]);
    expect(saved).toMatchObject({ consent: 'no', lastSubmittedConsent: 'no', lastSubmittedAt: '2026-12-13T19:00:00.123Z', lastError: null });
    expect(d.storage.data.get(KEYS.lastSubmittedConsent)).toBe('no');
    expect(d.storage.data.get(KEYS.prompted)).toBe('true');
    // The same answer again sends nothing; the other one posts again.
    await saveTelemetryConsent('no', d);
    expect(stub.consents.length).toBe(before + 1);
    await saveTelemetryConsent('yes', d);
    expect(JSON.parse(stub.consents[before + 1])).toMatchObject({ consent: 'yes', screen_size: '800x600', locale: 'en-US' });
  });

  it('keeps the answer but not the submission when the service fails', async () => {
    stub.consentStatus = 503;
    const d = deps();
    const saved = await saveTelemetryConsent('yes', d);
    expect(saved.lastError).toBe('Consent endpoint returned 503.');
    expect(d.storage.data.get(KEYS.consent)).toBe('yes');
    expect(d.storage.data.has(KEYS.lastSubmittedConsent)).toBe(false);
  });

  it('gives up on a service that never answers, and the first-run dialog closes', async () => {
    stub.consentStatus = 'hang';
    const consent = new TelemetryConsent(deps(memoryStorage(), stub.base, 1500));
    await consent.start();
    expect([consent.open, consent.firstRun]).toEqual([true, true]);
    consent.close(); // first run: only an answer ends it
    expect(consent.open).toBe(true);
    const result = await consent.answer('no');
    expect(result.lastError).toBe('The request timed out.');
    expect(consent.open).toBe(false);
  });

  it('retries at start and opens the ordinary dialog when that fails again', async () => {
    stub.consentStatus = 503;
    const storage = memoryStorage({ [KEYS.consent]: 'no', [KEYS.prompted]: 'true' });
    const consent = new TelemetryConsent(deps(storage));
    await consent.start();
    expect([consent.open, consent.firstRun, consent.state?.lastError]).toEqual([true, false, 'Consent endpoint returned 503.']);
    stub.consentStatus = 200;
    const later = new TelemetryConsent(deps(storage));
    await later.start();
    expect(later.open).toBe(false);
    expect(storage.data.get(KEYS.lastSubmittedConsent)).toBe('no');
  });

  it('sends nothing and opens nothing without a service base', async () => {
    const before = stub.requests.length;
    const storage = memoryStorage({ [KEYS.consent]: 'yes', [KEYS.prompted]: 'true' });
    const consent = new TelemetryConsent(deps(storage, ''));
    await consent.start();
    const saved = await syncTelemetryConsent(consent.state!, deps(storage, ''));
    expect(saved.lastError).toBeNull();
    expect(consent.open).toBe(false);
    expect(stub.requests.length).toBe(before);
  });
});
