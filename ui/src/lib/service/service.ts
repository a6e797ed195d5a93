// The maker's web service the page itself talks to (the release check and the
// consent record), and the one way it does: a request with a 10-second limit.
//
// The base address is fixed when the page is built (`TRAWLPELICAN_SERVICE_BASE`,
// empty by default). Empty means there is no service: nothing is ever requested,
// and the callers stay silent. Test builds may point the page at a loopback stub
// through `window.__TP_SERVICE_BASE__`, which the window's test hook sets.
//
//     const base = serviceBase();               // '' or 'https://trawlpelican.app'
//     if (base) await serviceRequest(`${base}/api/latest-release`, { headers: { accept: 'application/json' } }, { readBody: true });

declare const __TP_SERVICE_BASE__: string;

export const REQUEST_TIMEOUT_MS = 10_000;

/** An https address, or http on a loopback host (test stubs only). */
export function acceptableBase(text: unknown): string {
  if (typeof text !== 'string' || text === '') return '';
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return '';
  }
  const loopback = url.hostname === 'localhost' || url.hostname === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(url.hostname);
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && loopback)) return '';
  if (url.username || url.password || url.search || url.hash) return '';
  return url.origin + url.pathname.replace(/\/+$/, '');
}

/** The service base for this page, '' when none is configured. */
export function serviceBase(win: { __TP_SERVICE_BASE__?: unknown } = globalThis as never): string {
  const injected = acceptableBase(win.__TP_SERVICE_BASE__);
  if (injected) return injected;
  const built = typeof __TP_SERVICE_BASE__ === 'string' ? __TP_SERVICE_BASE__ : '';
  return acceptableBase(built);
}

export interface ServiceAnswer {
  status: number;
  ok: boolean;
  /** The body as text when asked for, else ''. */
  text: string;
}

/**
 * One request that gives up after `timeoutMs` (headers and, when `readBody`,
 * the body too), failing with "The request timed out.".
 */
export async function serviceRequest(
  url: string,
  init: RequestInit,
  { readBody = false, timeoutMs = REQUEST_TIMEOUT_MS, fetcher = fetch as typeof fetch } = {},
): Promise<ServiceAnswer> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetcher(url, { ...init, signal: controller.signal });
    const text = readBody && response.ok ? await response.text() : '';
    return { status: response.status, ok: response.ok, text };
  } catch (e) {
    if (controller.signal.aborted) throw new Error('The request timed out.');
    throw e;
  } finally {
    clearTimeout(timer);
  }
}
