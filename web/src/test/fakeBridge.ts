// An in-memory stand-in for the shell's bridge, shaped like the real one: commands answer from a
// table of handlers, events are broadcast to every listener (the sender's own included).
import type { BridgeEvent, PixmaronBridge } from '../lib/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends PixmaronBridge {
  /** Every invoke, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  /** Every shell operation, in order. */
  shellCalls: { op: string; args: Record<string, unknown> }[];
  /** Every emit from the page, in order. */
  emitted: { event: string; payload: unknown }[];
  commands: Map<string, CommandHandler>;
  shellOps: Map<string, CommandHandler>;
  /** Deliver an event as native code would. */
  deliver(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  on(name: string, handler: CommandHandler): FakeBridge;
}

export function installFakeBridge(label = 'main'): FakeBridge {
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const commands = new Map<string, CommandHandler>();
  const shellOps = new Map<string, CommandHandler>();
  const fake: FakeBridge = {
    label,
    calls: [],
    shellCalls: [],
    emitted: [],
    commands,
    shellOps,
    async invoke(name: string, args: unknown = {}) {
      const a = (args ?? {}) as Record<string, unknown>;
      fake.calls.push({ name, args: a });
      const handler = commands.get(name);
      if (!handler) throw `Command ${name} not found`;
      return handler(a);
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set!.delete(handler);
      };
    },
    async emit(event, payload) {
      fake.emitted.push({ event, payload });
      fake.deliver(event, payload === undefined ? null : payload);
    },
    async shell(op, args = {}) {
      fake.shellCalls.push({ op, args });
      const handler = shellOps.get(op);
      if (!handler) return null;
      return handler(args);
    },
    assetUrl(path) {
      return 'asset://localhost/' + encodeURIComponent(path);
    },
    deliver(event, payload) {
      for (const fn of Array.from(listeners.get(event) ?? [])) {
        try {
          fn({ event, payload });
        } catch (e) {
          console.error('[fakeBridge:listen]', e);
        }
      }
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    on(name, handler) {
      commands.set(name, handler);
      return fake;
    },
  };
  window.pixmaron = fake;
  return fake;
}

export function removeFakeBridge(): void {
  delete window.pixmaron;
}
