// The page's end of the command bridge. A call is posted to the page's own window; the shell's
// relay (in a script world the page cannot reach) passes it to the core and posts the answer back
// the same way. Only messages whose source is this very window count, so a child frame can
// neither call nor answer. Events from the core arrive through `__torvelleDispatch`, which the
// shell evaluates in the page.

export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T | undefined;
}

export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface BridgeWindow {
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  postMessage(message: unknown, targetOrigin: string): void;
  __torvelleDispatch?: (event: string, payload: unknown) => void;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void>;
}

export function createBridge(win: BridgeWindow): Bridge {
  let nextCall = 1;
  let nextListener = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Map<number, EventHandler>>();

  win.addEventListener('message', (event: MessageEvent) => {
    if (event.source !== (win as unknown)) return;
    const m = event.data as { torvelle?: string; id?: number; ok?: boolean; json?: string; bytes?: unknown } | null;
    if (!m || typeof m !== 'object' || m.torvelle !== 'reply' || typeof m.id !== 'number') return;
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    // A command that answers raw bytes (an attachment preview) arrives as an ArrayBuffer.
    if (m.ok && m.bytes instanceof ArrayBuffer) {
      p.resolve(m.bytes);
      return;
    }
    let value: unknown = m.json;
    try {
      value = JSON.parse(String(m.json));
    } catch {
      // An answer that is not JSON is passed on as its text.
    }
    if (m.ok) p.resolve(value);
    else p.reject(value);
  });

  win.__torvelleDispatch = (event: string, payload: unknown) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload: payload === null ? undefined : payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  return {
    invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      return new Promise<T>((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
        win.postMessage({ torvelle: 'call', id, cmd, args }, '*');
      });
    },
    listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
      const id = nextListener++;
      let handlers = listeners.get(event);
      if (!handlers) {
        handlers = new Map();
        listeners.set(event, handlers);
      }
      handlers.set(id, handler as EventHandler);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(id);
      });
    },
  };
}
