// Picks how this page reaches the core, by the page's own address: the shell's relay on the
// desktop scheme, or the loopback HTTP transport of torvelle-headless --http (end-to-end tests,
// address http://127.0.0.1:<port>/?window=<label>#token=<token>).
import { createBridge, type Bridge, type EventHandler } from './bridge';

interface Place {
  protocol: string;
  hostname: string;
  search: string;
  hash: string;
}

export type TransportKind = 'relay' | 'http' | 'none';

export function transportKind(place: Place): TransportKind {
  if (place.protocol === 'torvelle:') return 'relay';
  if (place.protocol === 'http:' && place.hostname === '127.0.0.1') return 'http';
  return 'none';
}

// The window label: the shell tells the desktop page before its script runs; the HTTP page takes
// it from its address.
export function windowLabelOf(place: Place, injected: unknown): string {
  if (typeof injected === 'string') return injected;
  const fromAddress = new URLSearchParams(place.search).get('window');
  return fromAddress === 'panel' ? 'panel' : 'main';
}

export function tokenOf(place: Place): string {
  return new URLSearchParams(place.hash.replace(/^#/, '')).get('token') ?? '';
}

type FetchFn = (url: string, init: { method: string; headers: Record<string, string>; body: string }) => Promise<{
  json(): Promise<unknown>;
  arrayBuffer?(): Promise<ArrayBuffer>;
  headers?: { get(name: string): string | null };
}>;

interface StreamLike {
  onmessage: ((event: { data: string }) => void) | null;
}

// Calls are POSTed with the token; events come on one stream per page.
export function createHttpTransport(
  token: string,
  window: string,
  fetchFn: FetchFn,
  openStream: (url: string) => StreamLike,
): Bridge {
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextListener = 1;
  let stream: StreamLike | null = null;
  const ensureStream = () => {
    if (stream) return;
    stream = openStream(`/events?window=${encodeURIComponent(window)}&token=${encodeURIComponent(token)}`);
    stream.onmessage = (event) => {
      let m: { event?: unknown; payload?: unknown };
      try {
        m = JSON.parse(event.data) as typeof m;
      } catch {
        return;
      }
      if (typeof m.event !== 'string') return;
      for (const [id, handler] of [...(listeners.get(m.event) ?? [])]) {
        try {
          handler({ event: m.event, id, payload: m.payload === null ? undefined : m.payload });
        } catch (e) {
          console.error(e);
        }
      }
    };
  };
  return {
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      let answer: { ok?: unknown; value?: unknown };
      try {
        const res = await fetchFn('/invoke', {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify({ cmd, args, window }),
        });
        // Raw bytes (an attachment preview) come as they are, as the desktop bridge gives them.
        if (res.arrayBuffer && res.headers?.get('Content-Type') === 'application/octet-stream')
          return (await res.arrayBuffer()) as T;
        answer = (await res.json()) as typeof answer;
      } catch (e) {
        throw String((e as Error)?.message ?? e);
      }
      if (answer && answer.ok === true) return answer.value as T;
      throw answer?.value ?? '';
    },
    listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
      ensureStream();
      const id = nextListener++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler as EventHandler);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(id);
      });
    },
  };
}

const refused: Bridge = {
  invoke: () => Promise.reject('no connection to the core'),
  listen: () => Promise.reject('no connection to the core'),
};

export function createTransport(): Bridge {
  if (typeof window === 'undefined') return refused;
  const kind = transportKind(window.location);
  if (kind === 'relay') return createBridge(window as unknown as Parameters<typeof createBridge>[0]);
  if (kind === 'http') {
    return createHttpTransport(
      tokenOf(window.location),
      windowLabelOf(window.location, undefined),
      (url, init) => fetch(url, init),
      (url) => new EventSource(url) as unknown as StreamLike,
    );
  }
  return refused;
}
