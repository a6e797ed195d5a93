// The consent record submitted against the loopback stub service (real fetch, real
// status handling, a service that never answers), and the consent dialog's state
// over it: first run, the retry at start, no service base.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-expect-error the stub is plain JavaScript kept with the browser tests
import { startServiceStub } from '../../../tests/e2e/service_stub.mjs';
import { KEYS, saveTelemetryConsent, syncTelemetryConsent, type SyncDeps } from '../lib/telemetry/consent';
import { serviceRequest } from '../lib/service/service';
import { memoryStorage } from '../lib/storage/fixtures';
import { TelemetryConsent } from './telemetry.svelte';

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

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
