// The board: four status columns. A card dragged more than 6 px follows the pointer as a ghost;
// dropping it on another column changes the status; a click that ends a drag does not open it.
import { useRef, useState, type DragEvent as ReactDragEvent } from 'react';
import { translate } from '../i18n';
import { boardColumns, dragStarted, kStatuses, statusName, type TicketRow } from './model';
import { TicketRowView } from './TicketRow';

interface Props {
  rows: TicketRow[];
  now: number;
  openId: number | null;
  onOpen: (id: number) => void;
  onDrop: (t: TicketRow, status: string) => void;
  onDragStart: (row: TicketRow, e: ReactDragEvent) => void;
}

interface Drag {
  row: TicketRow;
  x0: number;
  y0: number;
  active: boolean;
}

export function Board({ rows, now, openId, onOpen, onDrop }: Props) {
  const cols = boardColumns(rows);
  const drag = useRef<Drag | null>(null);
  const justDragged = useRef(false);
  const [ghost, setGhost] = useState<{ row: TicketRow; x: number; y: number } | null>(null);
  const [over, setOver] = useState<string | null>(null);

  const columnAt = (x: number, y: number): string | null => {
    const el = document.elementFromPoint(x, y) as HTMLElement | null;
    return el?.closest<HTMLElement>('[data-status]')?.dataset.status ?? null;
  };

  const start = (row: TicketRow, e: React.PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { row, x0: e.clientX, y0: e.clientY, active: false };
    const move = (m: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.active && !dragStarted(m.clientX - d.x0, m.clientY - d.y0)) return;
      d.active = true;
      setGhost({ row: d.row, x: m.clientX, y: m.clientY });
      setOver(columnAt(m.clientX, m.clientY));
    };
    const up = (u: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const d = drag.current;
      drag.current = null;
      setGhost(null);
      setOver(null);
      if (!d?.active) return;
      justDragged.current = true;
      window.setTimeout(() => (justDragged.current = false), 0);
      const status = columnAt(u.clientX, u.clientY);
      if (status && status !== d.row.status) onDrop(d.row, status);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div className="board" role="group" aria-label={translate('tickets.layoutBoard')}>
      {kStatuses.map((s) => (
        <div key={s} className={over === s && ghost && ghost.row.status !== s ? 'col over' : 'col'} data-status={s} role="list" aria-label={statusName(s)}>
          <div className="colhead">
            <span className={`pill tone-${s === 'new' ? 'violet' : s === 'closed' ? 'muted' : s === 'waiting' ? 'p2' : 'ok'}`}>{statusName(s)}</span>
            <span className="count">{cols[s].length}</span>
          </div>
          {cols[s].length === 0 && <p className="empty-state">{translate('tickets.emptyNone')}</p>}
          {cols[s].map((t) => (
            <div
              key={t.id}
              className={ghost?.row.id === t.id ? 'cardwrap dragging' : 'cardwrap'}
              onPointerDown={(e) => start(t, e)}
              onClickCapture={(e) => {
                if (justDragged.current) {
                  e.stopPropagation();
                  e.preventDefault();
                }
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') onOpen(t.id);
              }}
            >
              <TicketRowView row={t} on={t.id === openId} checked={false} card now={now} onClick={(id) => onOpen(id)} />
            </div>
          ))}
        </div>
      ))}
      {ghost && (
        <div className="ghost" aria-hidden ref={(el) => void (el && (el.style.transform = `translate(${ghost.x + 8}px, ${ghost.y + 8}px)`))}>
          {ghost.row.subject?.trim() ? ghost.row.subject : translate('tickets.noSubject')}
        </div>
      )}
    </div>
  );
}
