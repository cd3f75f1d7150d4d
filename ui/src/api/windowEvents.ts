// The page's own window events ("quillmar:" + a name; they never leave this window) and the
// hand-over slots by which a view asks another one that may not be mounted yet.
import { useEffect, useRef } from 'react';

export type WindowEventName =
  | 'lang'
  | 'navigate'
  | 'gallery'
  | 'palette'
  | 'shortcut-help'
  | 'whats-new'
  | 'person-card'
  | 'mail-search'
  | 'mail-focus'
  | 'compose-minimize'
  | 'theme'
  | 'skin'
  | 'image-size'
  | 'client-card-collapsed'
  | 'folder-badges'
  | 'group-by-date';

export function emitWindow(name: WindowEventName, detail?: unknown): void {
  window.dispatchEvent(detail === undefined ? new Event(`quillmar:${name}`) : new CustomEvent(`quillmar:${name}`, { detail }));
}

export function onWindow(name: WindowEventName, handler: (detail: unknown) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent).detail);
  window.addEventListener(`quillmar:${name}`, listener);
  return () => window.removeEventListener(`quillmar:${name}`, listener);
}

export function useWindowEvent(name: WindowEventName, handler: (detail: unknown) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => onWindow(name, (d) => latest.current(d)), [name]);
}

// One pending request for a receiver. A mounted receiver takes it from the event and clears the
// slot; one mounted later takes it once when it starts. Either way it is delivered exactly once.
export class HandOver<T> {
  private pending: { value: T } | null = null;
  constructor(private readonly event: WindowEventName, private readonly target: EventTarget | null = null) {}

  send(value: T): void {
    this.pending = { value };
    const t = this.target ?? (typeof window !== 'undefined' ? window : null);
    t?.dispatchEvent(new CustomEvent(`quillmar:${this.event}`, { detail: value }));
  }

  // The receiver's start: the request left for it, if any.
  takePending(): T | undefined {
    const p = this.pending;
    this.pending = null;
    return p?.value;
  }

  // A mounted receiver got the event: the slot is cleared so a later mount does not repeat it.
  received(): T | undefined {
    return this.takePending();
  }

  // Subscribes a receiver: runs `deliver` for the pending request now and for each later one.
  receive(deliver: (value: T) => void): () => void {
    const t = this.target ?? window;
    const first = this.takePending();
    if (first !== undefined) deliver(first);
    const listener = () => {
      const v = this.received();
      if (v !== undefined) deliver(v);
    };
    t.addEventListener(`quillmar:${this.event}`, listener);
    return () => t.removeEventListener(`quillmar:${this.event}`, listener);
  }
}

export const mailSearchSlot = new HandOver<string>('mail-search');
export const mailFocusSlot = new HandOver<unknown>('mail-focus');
