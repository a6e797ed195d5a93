// The bridge's contract with the page: plain-string rejections whatever goes
// wrong, events fanned out to their listeners, and the transport order.
import { describe, expect, it, vi } from 'vitest';
import { createBridge, parseReply, selectTransport, type Reply, type Transport } from './bridge';

function fakeTransport(answer: (cmd: string, args: Record<string, unknown>) => Reply | Promise<Reply>) {
  const sent: { cmd: string; args: Record<string, unknown> }[] = [];
  const transport: Transport = {
    async send({ cmd, args }) {
      sent.push({ cmd, args });
      return answer(cmd, args);
    },
  };
  return { transport, sent };
}

describe('parseReply', () => {
  it.each([
    ['{"id":1,"ok":true,"value":{"a":[1,2]}}', { ok: true, value: { a: [1, 2] } }],
    ['{"id":1,"ok":true}', { ok: true, value: null }],
    ['{"id":1,"ok":false,"error":"no such search"}', { ok: false, error: 'no such search' }],
    ['{"id":1,"ok":false,"error":""}', { ok: false, error: '' }],
    ['not json', { ok: false, error: 'bridge unavailable: reply is not JSON' }],
    ['null', { ok: false, error: 'bridge unavailable: reply is not an object' }],
    ['{"ok":false,"error":{"code":1}}', { ok: false, error: 'bridge unavailable: reply has no outcome' }],
    ['{"ok":"yes"}', { ok: false, error: 'bridge unavailable: reply has no outcome' }],
    [42, { ok: false, error: 'bridge unavailable: reply is not text' }],
  ])('%s', (text, expected) => {
    expect(parseReply(text)).toEqual(expected);
  });
});

describe('invoke', () => {
  it('answers the value and rejects with the plain message', async () => {
    const { transport, sent } = fakeTransport((cmd) =>
      cmd === 'plugin:app|version' ? { ok: true, value: '0.4.1' } : { ok: false, error: 'unknown command' },
    );
    const bridge = createBridge(() => transport);
    await expect(bridge.invoke('plugin:app|version')).resolves.toBe('0.4.1');
    await expect(bridge.invoke('nope', { a: 1 })).rejects.toBe('unknown command');
    expect(sent).toEqual([
      { cmd: 'plugin:app|version', args: {} },
      { cmd: 'nope', args: { a: 1 } },
    ]);
  });

  it('turns a failing WebKit handler into a plain-string rejection', async () => {
    const win = {
      webkit: {
        messageHandlers: {
          trawlpelican: { postMessage: vi.fn().mockRejectedValue(new Error('handler gone')) },
        },
      },
    };
    const bridge = createBridge(() => selectTransport(win));
    await expect(bridge.invoke('home_dir')).rejects.toBe('bridge unavailable: handler gone');
  });

  it('sends the wire request as JSON text over WebKit', async () => {
    const postMessage = vi.fn().mockResolvedValue('{"id":1,"ok":true,"value":7}');
    const bridge = createBridge(() => selectTransport({ webkit: { messageHandlers: { trawlpelican: { postMessage } } } }));
    await expect(bridge.invoke('get_results', { searchId: 3 })).resolves.toBe(7);
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({ id: 1, cmd: 'get_results', args: { searchId: 3 } });
  });

  it('reads an answer sent apart from its reply through the window module, in any order', async () => {
    const apart: Record<number, string> = { 4: '{"ok":true,"value":["ä"]}', 5: '{"ok":false,"error":"gone"}' };
    const postMessage = vi.fn((text: string) => Promise.resolve(JSON.parse(text).cmd === 'a' ? 5 : 4));
    const take = vi.fn((n: number) => apart[n] ?? null);
    const win = { webkit: { messageHandlers: { trawlpelican: { postMessage } } }, __tpTakeAnswer: take };
    const bridge = createBridge(() => selectTransport(win));
    await expect(bridge.invoke('a')).rejects.toBe('gone');
    await expect(bridge.invoke('b')).resolves.toEqual(['ä']);
    expect(take.mock.calls).toEqual([[5], [4]]);
    // an answer the module does not have is a transport fault
    await expect(createBridge(() => selectTransport({ ...win, __tpTakeAnswer: () => null })).invoke('b')).rejects.toBe(
      'bridge unavailable: reply is not text',
    );
  });

  it('rejects with a string when the mock throws an Error or a string', async () => {
    const bridge = createBridge(() =>
      selectTransport({
        __TP_MOCK__: {
          invoke(cmd) {
            if (cmd === 'a') throw new Error('broken');
            if (cmd === 'b') return Promise.reject('refused');
            return undefined;
          },
        },
      }),
    );
    await expect(bridge.invoke('a')).rejects.toBe('broken');
    await expect(bridge.invoke('b')).rejects.toBe('refused');
    await expect(bridge.invoke('c')).resolves.toBeNull();
  });
});

describe('selectTransport', () => {
  it('prefers WebKit, then the mock, then HTTP with the page token', async () => {
    const postMessage = vi.fn().mockResolvedValue('{"ok":true,"value":"webkit"}');
    const mock = { invoke: () => 'mock' };
    const both = selectTransport({ webkit: { messageHandlers: { trawlpelican: { postMessage } } }, __TP_MOCK__: mock });
    expect(await both.send({ id: 1, cmd: 'x', args: {} })).toEqual({ ok: true, value: 'webkit' });
    expect(await selectTransport({ __TP_MOCK__: mock }).send({ id: 1, cmd: 'x', args: {} })).toEqual({
      ok: true,
      value: 'mock',
    });

    const fetchMock = vi.fn().mockResolvedValue(new Response('{"id":1,"ok":false,"error":"bad args"}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    try {
      const http = selectTransport({ location: { origin: 'http://127.0.0.1:9', search: '?token=abc' } });
      expect(await http.send({ id: 1, cmd: 'x', args: {} })).toEqual({ ok: false, error: 'bad args' });
      const [url, init] = fetchMock.mock.calls[0];
      expect(url).toBe('http://127.0.0.1:9/ipc');
      expect(init.headers['x-trawlpelican-token']).toBe('abc');

      fetchMock.mockResolvedValueOnce(new Response('Forbidden', { status: 403 }));
      expect(await http.send({ id: 2, cmd: 'x', args: {} })).toEqual({ ok: false, error: 'bridge unavailable: HTTP 403' });
      fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
      expect(await http.send({ id: 3, cmd: 'x', args: {} })).toEqual({
        ok: false,
        error: 'bridge unavailable: Failed to fetch',
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('listen', () => {
  it('fans events out, tells the native side once per event, and unlistens', async () => {
    const { transport, sent } = fakeTransport(() => ({ ok: true, value: null }));
    const bridge = createBridge(() => transport);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await bridge.listen('cli-launch', (e) => a.push(e.payload));
    const stopB = await bridge.listen('cli-launch', (e) => b.push(e.payload));

    bridge.dispatch('{"event":"cli-launch","payload":{"query":"x"}}');
    bridge.dispatch('{"event":"other","payload":1}');
    bridge.dispatch('garbage');
    bridge.dispatch('{"payload":1}');
    expect(a).toEqual([{ query: 'x' }]);
    expect(b).toEqual([{ query: 'x' }]);

    stopA();
    stopA();
    bridge.dispatch('{"event":"cli-launch"}');
    expect(a).toHaveLength(1);
    expect(b).toEqual([{ query: 'x' }, null]);
    stopB();
    await Promise.resolve();
    expect(sent.map((s) => s.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
    expect(sent[0].args).toEqual({ event: 'cli-launch' });
  });

  it('keeps other listeners running when one throws, and drops a listener whose registration failed', async () => {
    const { transport } = fakeTransport((cmd, args) =>
      args.event === 'refused' ? { ok: false, error: 'no' } : { ok: true, value: null },
    );
    const bridge = createBridge(() => transport);
    const seen: string[] = [];
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await bridge.listen('e', () => {
      throw new Error('boom');
    });
    await bridge.listen('e', (ev) => seen.push(ev.event));
    bridge.dispatch('{"event":"e"}');
    expect(seen).toEqual(['e']);
    spy.mockRestore();

    const refused: unknown[] = [];
    await expect(bridge.listen('refused', (e) => refused.push(e))).rejects.toBe('no');
    bridge.dispatch('{"event":"refused"}');
    expect(refused).toEqual([]);
  });
});
