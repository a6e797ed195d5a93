// The page's only way to reach the native side: `invoke` a named command and
// `listen` to native events. It is also the only module that knows how the
// messages travel; the transport is picked at run time, so tests exercise the
// very bytes that ship:
//
//   1. inside the application window, WebKit's `trawlpelican` script-message
//      handler, which answers each message with a promise: of the reply's text,
//      or, for a large answer, of a number to hand to `__tpTakeAnswer` (set by the
//      window's web process module), which gives the text;
//   2. with `window.__TP_MOCK__` set (UI tests), an in-page table of handlers;
//   3. otherwise the development harness over HTTP: `POST /ipc` for commands,
//      Server-Sent Events on `GET /events` for events.
//
// Wire format (JSON text both ways):
//   request  {"id":N,"cmd":"name","args":{...}}
//   reply    {"id":N,"ok":true,"value":...} | {"id":N,"ok":false,"error":"message"}
//   event    {"event":"name","payload":...}
//
// A failed command always rejects with a plain string, never an Error object:
// the page shows that string unchanged. Transport faults become
// "bridge unavailable: " followed by what went wrong.
//
//     const version = await invoke<string>('plugin:app|version');
//     const stop = await listen('cli-launch', (e) => start(e.payload));

export type Args = Record<string, unknown>;
export type Reply = { ok: true; value: unknown } | { ok: false; error: string };
export type BridgeEvent<T = unknown> = { event: string; payload: T };
export type EventHandler<T = unknown> = (e: BridgeEvent<T>) => void;

/** How requests travel. `send` never rejects: faults come back as a failed reply. */
export interface Transport {
  send(request: { id: number; cmd: string; args: Args }): Promise<Reply>;
  /** Starts delivering events to `deliver` (as event JSON text), if the transport has its own channel. */
  subscribe?(deliver: (text: string) => void): void;
}

/** What UI tests put into `window.__TP_MOCK__`: a throw or rejection becomes the command's rejection. */
export interface MockBackend {
  invoke(cmd: string, args: Args): unknown;
}

const UNAVAILABLE = 'bridge unavailable: ';

function describe(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** Reads a reply's JSON text; anything malformed becomes a transport fault. */
export function parseReply(text: unknown): Reply {
  if (typeof text !== 'string') return { ok: false, error: UNAVAILABLE + 'reply is not text' };
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { ok: false, error: UNAVAILABLE + 'reply is not JSON' };
  }
  if (typeof data !== 'object' || data === null) return { ok: false, error: UNAVAILABLE + 'reply is not an object' };
  const reply = data as Record<string, unknown>;
  if (reply.ok === true) return { ok: true, value: 'value' in reply ? reply.value : null };
  if (reply.ok === false && typeof reply.error === 'string') return { ok: false, error: reply.error };
  return { ok: false, error: UNAVAILABLE + 'reply has no outcome' };
}

/** Reads an event's JSON text; anything that is not `{"event": text, ...}` is dropped. */
export function parseEvent(text: unknown): BridgeEvent | null {
  if (typeof text !== 'string') return null;
  try {
    const data = JSON.parse(text) as Record<string, unknown> | null;
    if (data && typeof data === 'object' && typeof data.event === 'string') {
      return { event: data.event, payload: 'payload' in data ? data.payload : null };
    }
  } catch {
    // a malformed event is dropped
  }
  return null;
}

interface WebKitHandler {
  postMessage(message: string): Promise<unknown>;
}

/** Reads the text of a large answer the window sent apart from its reply; null when there is none. */
export type TakeAnswer = (answer: number) => string | null;

export function webkitTransport(handler: WebKitHandler, take?: TakeAnswer): Transport {
  return {
    async send(request) {
      try {
        const reply = await handler.postMessage(JSON.stringify(request));
        return parseReply(typeof reply === 'number' && take ? take(reply) : reply);
      } catch (e) {
        return { ok: false, error: UNAVAILABLE + describe(e) };
      }
    },
  };
}

export function mockTransport(mock: MockBackend): Transport {
  return {
    async send(request) {
      try {
        // A round trip through JSON keeps the mock as strict as the real wire.
        const value = await mock.invoke(request.cmd, JSON.parse(JSON.stringify(request.args)));
        return { ok: true, value: value === undefined ? null : value };
      } catch (e) {
        return { ok: false, error: describe(e) };
      }
    },
  };
}

/** The development harness: the token it printed travels in the page address (`?token=`). */
export function httpTransport(base: string, token: string): Transport {
  return {
    async send(request) {
      let response: Response;
      try {
        response = await fetch(`${base}/ipc`, {
          method: 'POST',
          headers: { 'content-type': 'application/json', 'x-trawlpelican-token': token },
          body: JSON.stringify(request),
        });
      } catch (e) {
        return { ok: false, error: UNAVAILABLE + describe(e) };
      }
      const text = await response.text().catch(() => '');
      const reply = parseReply(text);
      if (!response.ok && reply.ok) return { ok: false, error: UNAVAILABLE + `HTTP ${response.status}` };
      if (!response.ok && !reply.ok && reply.error.startsWith(UNAVAILABLE)) {
        return { ok: false, error: UNAVAILABLE + `HTTP ${response.status}` };
      }
      return reply;
    },
    subscribe(deliver) {
      const source = new EventSource(`${base}/events?token=${encodeURIComponent(token)}`);
      source.onmessage = (e) => deliver(e.data);
    },
  };
}

type BridgeWindow = {
  webkit?: { messageHandlers?: { trawlpelican?: WebKitHandler } };
  __TP_MOCK__?: MockBackend;
  __tpTakeAnswer?: TakeAnswer;
  location?: { origin: string; search: string };
};

/** Picks the transport for this page, in the order the module comment gives. */
export function selectTransport(win: BridgeWindow): Transport {
  const handler = win.webkit?.messageHandlers?.trawlpelican;
  if (handler) return webkitTransport(handler, win.__tpTakeAnswer);
  if (win.__TP_MOCK__) return mockTransport(win.__TP_MOCK__);
  const origin = win.location?.origin ?? '';
  const token = new URLSearchParams(win.location?.search ?? '').get('token') ?? '';
  return httpTransport(origin, token);
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Args): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void>;
  /** Entry point for event JSON text from the native side or the transport's channel. */
  dispatch(text: string): void;
}

export function createBridge(pickTransport: () => Transport): Bridge {
  let transport: Transport | null = null;
  let nextId = 1;
  const handlers = new Map<string, Set<EventHandler>>();

  function current(): Transport {
    if (!transport) {
      transport = pickTransport();
      transport.subscribe?.((text) => bridge.dispatch(text));
    }
    return transport;
  }

  const bridge: Bridge = {
    async invoke<T>(cmd: string, args: Args = {}): Promise<T> {
      const reply = await current().send({ id: nextId++, cmd, args });
      if (!reply.ok) throw reply.error;
      return reply.value as T;
    },

    async listen<T>(event: string, handler: EventHandler<T>) {
      let set = handlers.get(event);
      const first = !set;
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler as EventHandler);
      // Telling the native side lets it deliver what it held back for this event.
      if (first) {
        try {
          await bridge.invoke('plugin:event|listen', { event });
        } catch (e) {
          set.delete(handler as EventHandler);
          if (set.size === 0) handlers.delete(event);
          throw e;
        }
      }
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        const live = handlers.get(event);
        if (!live) return;
        live.delete(handler as EventHandler);
        if (live.size === 0) {
          handlers.delete(event);
          bridge.invoke('plugin:event|unlisten', { event }).catch(() => {});
        }
      };
    },

    dispatch(text: string) {
      const message = parseEvent(text);
      if (!message) return;
      for (const handler of [...(handlers.get(message.event) ?? [])]) {
        try {
          handler(message);
        } catch (e) {
          console.error(`handler of ${message.event} failed`, e);
        }
      }
    },
  };
  return bridge;
}

const pageBridge = createBridge(() => selectTransport(globalThis as unknown as BridgeWindow));

// The native side delivers events by calling `window.__tpBridge.dispatch(text)`; browser
// tests reach the page's own bridge through the same object (page scripts could post to
// the transport directly anyway, so this gives nothing away).
(globalThis as unknown as { __tpBridge: Bridge }).__tpBridge = {
  dispatch: (text: string) => pageBridge.dispatch(text),
  invoke: pageBridge.invoke,
  listen: pageBridge.listen,
};

export const invoke = pageBridge.invoke;
export const listen = pageBridge.listen;
