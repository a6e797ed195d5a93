// The typed face of the bridge: `invoke` and `listen` checked against the command and
// event map. State classes take a `TypedBridge` in their constructor, so tests hand
// them a bridge over a fake transport and the page hands them `pageBridge`.
//
//     const names = await bridge.invoke('list_directory', { path: '/srv', includeHidden: false });
//     const stop = await bridge.listen('cli-launch', (request) => apply(request));
import { createBridge, invoke as rawInvoke, listen as rawListen, type Bridge } from './bridge';
import type { ArgsOf, CommandName, EventName, Events, ResultOf } from './commands';

export type * from './commands';
export { createBridge, type Transport, type Reply, type MockBackend } from './bridge';

// Commands without arguments may leave them out.
type ArgsParam<C extends CommandName> = {} extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export interface TypedBridge {
  /** Rejects with the native side's message as a plain string. */
  invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>>;
  /** Answers the function that stops listening. */
  listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<() => void>;
}

export function typed(bridge: Pick<Bridge, 'invoke' | 'listen'>): TypedBridge {
  return {
    invoke: (cmd, ...args) => bridge.invoke(cmd, (args[0] ?? {}) as Record<string, unknown>),
    listen: (event, handler) => bridge.listen(event, (e) => handler(e.payload as never)),
  };
}

/** The page's own bridge, over the transport picked at run time. */
export const pageBridge: TypedBridge = typed({ invoke: rawInvoke, listen: rawListen });

/** A bridge over an in-memory transport, for tests of state classes. */
export function testBridge(answer: (cmd: string, args: Record<string, unknown>) => unknown): {
  bridge: TypedBridge;
  raw: Bridge;
  sent: { cmd: string; args: Record<string, unknown> }[];
} {
  const sent: { cmd: string; args: Record<string, unknown> }[] = [];
  const raw = createBridge(() => ({
    async send({ cmd, args }) {
      sent.push({ cmd, args });
      try {
        const value = await answer(cmd, args);
        return { ok: true, value: value === undefined ? null : value };
      } catch (e) {
        return { ok: false, error: typeof e === 'string' ? e : e instanceof Error ? e.message : String(e) };
      }
    },
  }));
  return { bridge: typed(raw), raw, sent };
}
