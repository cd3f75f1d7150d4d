// The windowed tickets list: only rows near the viewport exist in the DOM (a queue of tens of
// thousands stays a few dozen elements); positions come from the layout, so the keyboard can
// scroll to and focus any ticket.
import { forwardRef, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { translate } from '../i18n';
import { kGroupNames, type ListItem, type TicketRow } from './model';
import { TicketRowView } from './TicketRow';
import { useRowListHandle, type RowListHandle } from '../shared';

export const kTicketRowHeight = 108;
export const kTicketHeadHeight = 30;
const kOverscan = 500;

export type TicketListHandle = RowListHandle;

interface Props {
  items: ListItem[];
  openId: number | null;
  checked: Set<number>;
  picking: boolean;
  now: number;
  onRowClick: (id: number, e: React.MouseEvent) => void;
  onCheckbox: (id: number, shift: boolean) => void;
  onDragStart: (row: TicketRow, e: React.DragEvent) => void;
  onToggleP5: () => void;
}

export function itemTops(items: ListItem[]): { tops: number[]; height: number } {
  const tops: number[] = [];
  let y = 0;
  for (const it of items) {
    tops.push(y);
    y += it.kind === 'head' ? kTicketHeadHeight : kTicketRowHeight;
  }
  return { tops, height: y };
}

// The first and last (exclusive) item touching the viewport and its margin.
export function visibleRange(tops: number[], scrollTop: number, viewport: number, overscan = kOverscan): [number, number] {
  const lo = scrollTop - overscan;
  const hi = scrollTop + viewport + overscan;
  let a = 0;
  let b = tops.length;
  while (a < b) {
    const m = (a + b) >> 1;
    if (tops[m + 1] !== undefined && tops[m + 1] <= lo) a = m + 1;
    else b = m;
  }
  let end = a;
  while (end < tops.length && tops[end] < hi) end++;
  return [a, end];
}

export const TicketList = forwardRef<TicketListHandle, Props>(function TicketList(p, ref) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const lay = useMemo(() => itemTops(p.items), [p.items]);
  const [a, b] = visibleRange(lay.tops, scrollTop, viewport);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight || 800);
    measure();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const scrollToRow = useCallback(
    (id: number) => {
      const el = box.current;
      const i = p.items.findIndex((it) => it.kind === 'row' && it.row.id === id);
      if (!el || i < 0) return;
      const top = lay.tops[i];
      if (top < el.scrollTop) el.scrollTop = Math.max(0, top - kTicketHeadHeight);
      else if (top + kTicketRowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + kTicketRowHeight - el.clientHeight;
      setScrollTop(el.scrollTop);
    },
    [p.items, lay],
  );

  useRowListHandle(ref, box, scrollToRow);

  const visible = p.items.slice(a, b);
  return (
    <div className={p.picking ? 'list-body picking' : 'list-body'} ref={box} data-list="tickets" role="list" aria-label={translate('tickets.title')} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      <div className="list-canvas" ref={(el) => void (el && (el.style.height = `${lay.height}px`))}>
        {visible.map((it, k) => {
          const top = lay.tops[a + k];
          const place = (el: HTMLDivElement | null) => void (el && (el.style.transform = `translateY(${top}px)`));
          if (it.kind === 'head') {
            const text = `${translate(kGroupNames[it.key])} · ${it.count}`;
            return (
              <div key={`h:${it.key}`} className="list-slot" ref={place}>
                {it.key === 'p5' ? (
                  <button type="button" className={`grp grp-${it.key}`} aria-expanded={!it.collapsed} onClick={p.onToggleP5}>
                    <span className="gdot fill-muted" aria-hidden />
                    {text}
                    <span className="grp-toggle">{translate(it.collapsed ? 'common.show' : 'tickets.collapse')}</span>
                  </button>
                ) : (
                  <div className={`grp grp-${it.key}`} title={it.key === 'reminder' ? translate('tickets.reminderGroupTitle') : it.key === 'followup' ? translate('tickets.followupGroupTitle') : undefined}>
                    <span className={`gdot fill-${groupTone(it.key)}`} aria-hidden />
                    {text}
                  </div>
                )}
              </div>
            );
          }
          return (
            <div key={it.row.id} className="list-slot" ref={place}>
              <TicketRowView
                row={it.row}
                on={it.row.id === p.openId}
                checked={p.checked.has(it.row.id)}
                picking={p.picking}
                now={p.now}
                onClick={p.onRowClick}
                onCheckbox={p.onCheckbox}
                onDragStart={p.onDragStart}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
});

function groupTone(key: string): string {
  if (key === 'p0' || key === 'reminder') return 'violet';
  if (key === 'followup') return 'p2';
  if (key === 'p5') return 'muted';
  return key;
}
