// The handle a windowed list gives its view: scroll a row into the window, focus it (once it is
// rendered, when it was outside the window), and tell which row holds the focus.
import { useImperativeHandle, useLayoutEffect, useRef, type ForwardedRef, type RefObject } from 'react';

export interface RowListHandle {
  scrollToRow: (id: number) => void;
  focusRow: (id: number) => void;
  focusedId: () => number | null;
}

export function useRowListHandle(ref: ForwardedRef<RowListHandle>, box: RefObject<HTMLElement | null>, scrollToRow: (id: number) => void): void {
  const pending = useRef<number | null>(null);
  const rowOf = (id: number) => box.current?.querySelector<HTMLElement>(`[data-id="${id}"]`) ?? null;
  useImperativeHandle(
    ref,
    () => ({
      scrollToRow,
      focusRow: (id: number) => {
        scrollToRow(id);
        const el = rowOf(id);
        if (el) el.focus({ preventScroll: true });
        else pending.current = id;
      },
      focusedId: () => {
        const el = document.activeElement as HTMLElement | null;
        const id = el?.closest?.('[data-id]')?.getAttribute('data-id');
        return id && box.current?.contains(el) ? Number(id) : null;
      },
    }),
    [scrollToRow], // eslint-disable-line react-hooks/exhaustive-deps
  );
  // A row scrolled into the window is rendered on the next pass; it takes the focus then.
  useLayoutEffect(() => {
    const id = pending.current;
    if (id === null) return;
    const el = rowOf(id);
    if (el) {
      pending.current = null;
      el.focus({ preventScroll: true });
    }
  });
}
