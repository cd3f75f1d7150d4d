// Tickets a "Not a ticket" or merge toast is about to remove: every ticket list of the page hides
// them until the toast commits or is undone. Page-wide, so the detail and the dashboard agree.
import { useEffect, useState } from 'react';

let ids = new Set<number>();
const listeners = new Set<(ids: ReadonlySet<number>) => void>();

function changed(next: Set<number>) {
  ids = next;
  for (const fn of [...listeners]) fn(ids);
}

export const pendingRemoval = {
  get current(): ReadonlySet<number> {
    return ids;
  },
  add(list: number[]) {
    changed(new Set([...ids, ...list]));
  },
  release(list: number[]) {
    const next = new Set(ids);
    for (const id of list) next.delete(id);
    changed(next);
  },
  subscribe(fn: (ids: ReadonlySet<number>) => void): () => void {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
};

export function usePendingRemoval(): ReadonlySet<number> {
  const [value, setValue] = useState<ReadonlySet<number>>(ids);
  useEffect(() => pendingRemoval.subscribe(setValue), []);
  return value;
}
