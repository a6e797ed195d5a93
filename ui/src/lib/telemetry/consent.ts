// The telemetry consent record: what is stored, the install id rule, the payload
// posted to the consent service (members in a fixed order, empty ones left out),
// and submitting a changed answer.
//
//     const state = readTelemetryState(localStorage);
//     buildConsentPayload({ installId: state.installId, consent: 'no', appVersion: '0.4.1', ...machine })
//     // { install_id, consent: 'no', app_version: '0.4.1', platform: 'linux' }
//
// Only the answer changing sends anything; a failed submission keeps the answer
// locally and the failure as `lastError`, and is tried again at the next start.
// A refused write to storage only means the question may come again.
import { readText, writeText } from '../storage/storage';

export const KEYS = {
  installId: 'trawlpelican:install-id',
  consent: 'trawlpelican:telemetry-consent',
  prompted: 'trawlpelican:telemetry-consent-prompted',
  lastSubmittedConsent: 'trawlpelican:telemetry-last-submitted-consent',
  lastSubmittedAt: 'trawlpelican:telemetry-last-submitted-at',
} as const;

export type Consent = 'yes' | 'no';

export interface TelemetryState {
  installId: string;
  consent: Consent | null;
  prompted: boolean;
  lastSubmittedConsent: Consent | null;
  lastSubmittedAt: string | null;
  lastError: string | null;
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

const INSTALL_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isInstallId(text: unknown): text is string {
  return typeof text === 'string' && INSTALL_ID.test(text);
}

/** A random version-4 UUID; `getRandomValues` when `randomUUID` is missing. */
export function newInstallId(crypto: Pick<Crypto, 'getRandomValues'> & Partial<Pick<Crypto, 'randomUUID'>> = globalThis.crypto): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const asConsent = (text: string | null): Consent | null => (text === 'yes' || text === 'no' ? text : null);

/** The stored state; a missing or malformed install id is replaced (and stored) first. */
export function readTelemetryState(storage: Storage, makeId: () => string = () => newInstallId()): TelemetryState {
  let installId = readText(KEYS.installId, storage);
  if (!isInstallId(installId)) {
    installId = makeId();
    writeText(KEYS.installId, installId, storage);
  }
  return {
    installId,
    consent: asConsent(readText(KEYS.consent, storage)),
    prompted: readText(KEYS.prompted, storage) === 'true',
    lastSubmittedConsent: asConsent(readText(KEYS.lastSubmittedConsent, storage)),
    lastSubmittedAt: readText(KEYS.lastSubmittedAt, storage),
    lastError: null,
  };
}

/** Whether the first-run dialog must show. */
export const needsFirstRun = (state: TelemetryState) => !state.prompted || state.consent === null;

export interface MachineProfile {
  userAgent: string;
  platform: string;
  screen: { width: number; height: number } | null;
  language: string;
}

export function platformName(userAgent: string, platform: string): string {
  const agent = userAgent.toLowerCase();
  if (agent.includes('win')) return 'windows';
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('linux')) return 'linux';
  return platform.toLowerCase() || 'unknown';
}

export function platformVersion(userAgent: string): string | null {
  const rules: RegExp[] = [/Mac OS X (\d+(?:[._]\d+)+)/, /Windows NT (\d+(?:\.\d+)+)/, /OS (\d+(?:_\d+)+) like Mac OS X/, /Android (\d+(?:\.\d+)*)/];
  for (const rule of rules) {
    const found = rule.exec(userAgent);
    if (found) return found[1].replace(/_/g, '.');
  }
  return null;
}

export function architecture(userAgent: string, platform: string): string | null {
  const agent = userAgent.toLowerCase();
  const plat = platform.toLowerCase();
  if (agent.includes('arm64') || agent.includes('aarch64') || plat.includes('arm')) return 'arm64';
  if (agent.includes('x86_64') || agent.includes('win64') || agent.includes('x64') || plat.includes('x86_64')) return 'x86_64';
  if (agent.includes('i686') || agent.includes('i386') || agent.includes('x86')) return 'x86';
  return null;
}

export interface ConsentPayloadInput extends MachineProfile {
  installId: string;
  consent: Consent;
  appVersion: string | null;
}

/** The payload, members inserted in order; empty or absent values are left out. */
export function buildConsentPayload(input: ConsentPayloadInput): Record<string, string> {
  const payload: Record<string, string> = {};
  const put = (key: string, value: string | null | undefined) => {
    if (typeof value === 'string' && value !== '') payload[key] = value;
  };
  put('install_id', input.installId);
  put('consent', input.consent);
  put('app_version', input.appVersion);
  put('platform', platformName(input.userAgent, input.platform));
  if (input.consent === 'yes') {
    put('platform_version', platformVersion(input.userAgent));
    put('arch', architecture(input.userAgent, input.platform));
    put('screen_size', input.screen ? `${input.screen.width}x${input.screen.height}` : null);
    put('locale', input.language);
  }
  return payload;
}

export interface SyncDeps {
  /** The service base; '' means no service: nothing is sent and nothing changes. */
  base: string;
  post: (url: string, body: string) => Promise<{ ok: boolean; status: number }>;
  appVersion: () => Promise<string | null>;
  machine: MachineProfile;
  storage: Storage;
  now: () => Date;
}

function failureText(e: unknown): string {
  const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return message || 'Could not sync telemetry preference.';
}

/** Posts the answer when it differs from the last one accepted. */
export async function syncTelemetryConsent(state: TelemetryState, deps: SyncDeps): Promise<TelemetryState> {
  if (state.consent === null || state.consent === state.lastSubmittedConsent) return state;
  if (deps.base === '') return state;
  try {
    const payload = buildConsentPayload({
      installId: state.installId,
      consent: state.consent,
      appVersion: await deps.appVersion().catch(() => null),
      ...deps.machine,
    });
    const answer = await deps.post(`${deps.base}/api/telemetry/consent`, JSON.stringify(payload));
    if (!answer.ok) throw new Error(`Consent endpoint returned ${answer.status}.`);
  } catch (e) {
    return { ...state, lastError: failureText(e) };
  }
  const at = deps.now().toISOString();
  writeText(KEYS.lastSubmittedConsent, state.consent, deps.storage);
  writeText(KEYS.lastSubmittedAt, at, deps.storage);
  return { ...state, lastSubmittedConsent: state.consent, lastSubmittedAt: at, lastError: null };
}

/** Stores the answer (and that the user was asked), then submits it. */
export async function saveTelemetryConsent(answer: Consent, deps: SyncDeps): Promise<TelemetryState> {
  const state = readTelemetryState(deps.storage);
  writeText(KEYS.consent, answer, deps.storage);
  writeText(KEYS.prompted, 'true', deps.storage);
  return syncTelemetryConsent({ ...state, consent: answer, prompted: true, lastError: null }, deps);
}
