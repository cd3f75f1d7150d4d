// The merge dialog: find the other ticket (by number, by text, or the customer's open tickets),
// choose which one stays, and hand the merge to the toast, which commits it when it expires.
import { useEffect, useRef, useState } from 'react';
import { core, ticketTools } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';
import { pushOverlay } from '../../shell/shortcuts';
import { customerLine, statusName, type TicketRow } from '../model';
import { mergeTickets } from '../actions';
import { pendingRemoval } from '../pendingRemoval';

const kSearchDelayMs = 250;
const kMaxResults = 30;

interface Plan {
  ticketId: number;
  merged: number[];
}

export interface MergeSubject {
  id: number;
  accountId: number;
  contactId: number | null;
}

// The search's answer as the dialog lists it: never the ticket itself nor another account's.
export function mergeCandidates(rows: unknown, self: MergeSubject): TicketRow[] {
  const list = Array.isArray(rows) ? (rows as TicketRow[]) : [];
  return list.filter((r) => r && r.id !== self.id && r.accountId === self.accountId && !pendingRemoval.current.has(r.id)).slice(0, kMaxResults);
}

async function search(text: string, self: MergeSubject): Promise<TicketRow[]> {
  const q = text.trim();
  const number = /^#?(\d+)$/.exec(q);
  if (number) {
    const t = (await core.ticketGet(Number(number[1]), false).catch(() => null)) as TicketRow | null;
    return mergeCandidates(t ? [t] : [], self);
  }
  if (q.length >= 2) return mergeCandidates(await core.ticketsList({ scope: 'all', accountId: self.accountId, query: q }), self);
  if (q === '' && self.contactId !== null) return mergeCandidates(await core.ticketsList({ scope: 'open', accountId: self.accountId, contactId: self.contactId }), self);
  return [];
}

// The merge with the chosen keeper goes through the tickets view's own: hidden at once, merged
// when the toast expires.
export const handOverMerge = mergeTickets;

export function MergeDialog({ ticket, onClose, onMerged, onUndone }: { ticket: MergeSubject; onClose: () => void; onMerged: (keep: number, gone: number[]) => void; onUndone: () => void }) {
  const [text, setText] = useState('');
  const [results, setResults] = useState<TicketRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<{ other: TicketRow; plan: Plan; keep: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => pushOverlay(), []);

  useEffect(() => {
    let live = true;
    setResults(null);
    const h = window.setTimeout(() => {
      search(text, ticket).then(
        (r) => live && setResults(r),
        (e: unknown) => live && (setResults([]), setError(errorText(e))),
      );
    }, kSearchDelayMs);
    return () => {
      live = false;
      clearTimeout(h);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, ticket.id, ticket.accountId, ticket.contactId]);

  useEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', esc, true);
    return () => window.removeEventListener('keydown', esc, true);
  }, [onClose]);

  const choose = async (other: TicketRow) => {
    setError(null);
    try {
      const plan = (await ticketTools.ticketsMergePlan([ticket.id, other.id], null)) as Plan;
      setChosen({ other, plan, keep: plan.ticketId });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const merge = async () => {
    if (!chosen) return;
    setError(null);
    try {
      const r = await handOverMerge([ticket.id, chosen.other.id], chosen.keep, onUndone);
      onMerged(r.keep, r.gone);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="merge-dlg" role="dialog" aria-modal="true" aria-label={translate('tickets.mergeTitle', { id: ticket.id })} ref={box}>
        <h3>{translate('tickets.mergeTitle', { id: ticket.id })}</h3>
        {!chosen ? (
          <>
            <input type="search" autoFocus value={text} placeholder={translate('tickets.mergeSearch')} aria-label={translate('tickets.mergeSearch')} onChange={(e) => setText(e.target.value)} />
            <div className="merge-results">
              {results === null ? (
                <p className="hint">{translate('tickets.mergeSearching')}</p>
              ) : results.length === 0 ? (
                <p className="hint">{translate('tickets.mergeNoResults')}</p>
              ) : (
                results.map((r) => (
                  <button key={r.id} type="button" className="item" data-merge={r.id} onClick={() => void choose(r)}>
                    <span>
                      #{r.id} · {r.subject}
                    </span>
                    <span className="hint">
                      {pastRelativeTime(r.lastMessageAt)} · {customerLine(r)}
                    </span>
                    <span className="pill">{statusName(r.status)}</span>
                  </button>
                ))
              )}
            </div>
          </>
        ) : (
          <div className="merge-keep">
            <p>{translate('tickets.mergeKeep')}</p>
            {[ticket.id, chosen.other.id].map((id) => (
              <label key={id}>
                <input type="radio" name="merge-keep" checked={chosen.keep === id} onChange={() => setChosen({ ...chosen, keep: id })} />#{id}
                {id === chosen.plan.ticketId ? translate('tickets.mergeOlder') : ''}
              </label>
            ))}
            <p className="hint">{translate('tickets.mergeExplain')}</p>
            <div className="row">
              <button type="button" className="primary" onClick={() => void merge()}>
                {translate('tickets.mergeBtn')}
              </button>
              <button type="button" onClick={() => setChosen(null)}>
                {translate('common.back')}
              </button>
            </div>
          </div>
        )}
        {error && (
          <div className="err" role="alert">
            {error}
          </div>
        )}
      </div>
    </div>
  );
}
