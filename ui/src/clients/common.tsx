// Small pieces the clients views share: the retry box, the debounced search text, the ticket row
// of a company and the one-action-at-a-time runner of a card.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';
import { dateTime, pastRelativeTime } from '../i18n/format';
import type { TicketRow } from './logic';

export function Failure({ text, retry }: { text: string; retry?: () => void }) {
  return (
    <div className="err" role="alert">
      <span>{text}</span>
      {retry && (
        <button type="button" className="secondary" onClick={retry}>
          {translate('common.retry')}
        </button>
      )}
    </div>
  );
}

export function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

// One action at a time per card; its failure stays in the card until the next action.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<unknown>): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, error, run, setError };
}

const kStatusKeys: Record<string, string> = {
  new: 'shell.statusNew',
  open: 'shell.statusOpen',
  waiting: 'shell.statusWaiting',
  closed: 'shell.statusClosed',
};
export const statusName = (s: string) => translate(kStatusKeys[s] ?? 'shell.statusOpen');

export function TicketLine({ t, onOpen, now = Date.now(), title, className = 'co-ticket' }: { t: TicketRow; onOpen: (id: number) => void; now?: number; title?: string; className?: string }) {
  const when = t.lastMessageAt ? dateTime(t.lastMessageAt, now) : undefined;
  return (
    <button type="button" className={`item ${className}`} data-ticket={t.id} title={title !== undefined ? [title, when].filter(Boolean).join(' · ') : when} onClick={() => onOpen(t.id)}>
      <span className={`bar fill-${t.priority === 0 ? 'violet' : t.priority === 5 ? 'muted' : `p${t.priority}`}`} aria-hidden="true" />
      <span className="co-ticket-subject">{t.subject || translate('shell.noSubject')}</span>
      <span className={`pill status-${t.status}`}>{statusName(t.status)}</span>
      <span className="meta">{t.lastMessageAt ? pastRelativeTime(t.lastMessageAt, now) : '—'}</span>
    </button>
  );
}
