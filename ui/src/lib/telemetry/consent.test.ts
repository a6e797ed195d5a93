// The consent record: install id rule, payload members and their order, platform
// details from user-agent texts.
import { describe, expect, it } from 'vitest';
import {
  KEYS,
  architecture,
  buildConsentPayload,
  isInstallId,
  newInstallId,
  platformName,
  platformVersion,
  readTelemetryState,
} from './consent';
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
