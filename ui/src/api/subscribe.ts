// Subscriptions held by a view: unsubscribes when the view goes away, also when it goes away
// before the subscription is confirmed (the unsubscribe then runs as soon as it arrives).
import { useEffect, useRef } from 'react';

export function holdSubscription(start: () => Promise<() => void>): () => void {
  let gone = false;
  let off: (() => void) | null = null;
  start().then(
    (unsubscribe) => {
      if (gone) unsubscribe();
      else off = unsubscribe;
    },
    () => undefined, // a failed subscription is ignored
  );
  return () => {
    gone = true;
    off?.();
  };
}

// Subscribes for the life of the calling component; the handler may change between renders.
export function useSubscription<A extends unknown[]>(
  subscribe: (h: (...a: A) => void) => Promise<() => void>,
  handler: (...a: A) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    return holdSubscription(() => subscribe((...a: A) => latest.current(...a)));
  }, [subscribe, enabled]);
}
