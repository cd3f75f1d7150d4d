// Pairs open Zeltra tasks with open tickets that have none: the core scores the pairs, the
// likely ones start checked, and the checked ones are linked on request (Zeltra itself is not
// changed).
import { useState } from 'react';
import { connectors } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { ErrorLine } from '../parts';
import { kMatchCheckedFrom, matchStartsChecked, pairKey, type MatchSuggestion } from './model';

export const zeltraStatusLabel = (status: string) => (status === 'WPR' ? translate('settings.zeltraStatusWpr') : status === 'AKT' ? translate('settings.zeltraStatusAkt') : status);

export function ZeltraTaskMatcher({ connectorId }: { connectorId: number }) {
  const [rows, setRows] = useState<MatchSuggestion[] | null>(null);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState<'find' | 'link' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);

  const find = async () => {
    setBusy('find');
    setError(null);
    setNote(null);
    try {
      const found = (await connectors.zeltraMatchSuggest(connectorId)) as MatchSuggestion[];
      setRows(found);
      setChecked(new Set(found.filter(matchStartsChecked).map(pairKey)));
    } catch (e) {
      setError(translate('settings.zeltraTasksLoadFailed', { error: errorText(e) }));
    } finally {
      setBusy(null);
    }
  };
  const link = async () => {
    if (!rows) return;
    const picked = rows.filter((r) => checked.has(pairKey(r)));
    setBusy('link');
    setError(null);
    setNote(null);
    try {
      const res = (await connectors.zeltraLinkTasks(
        connectorId,
        picked.map((r) => ({ ticketId: r.ticketId, taskNumber: r.task.number })),
      )) as { linked: number; errors: string[] };
      setNote(translate('settings.zeltraLinked', { count: res.linked }));
      if (res.errors.length > 0) setError(res.errors.join(' '));
      // A pair whose task number an error names stays listed; the others were linked.
      const failed = new Set(picked.filter((r) => res.errors.some((e) => e.includes(r.task.number))).map(pairKey));
      const gone = new Set(picked.map(pairKey).filter((k) => !failed.has(k)));
      setRows((all) => (all ?? []).filter((r) => !gone.has(pairKey(r))));
      setChecked((c) => new Set([...c].filter((k) => !gone.has(k))));
    } catch (e) {
      setError(translate('settings.zeltraTasksLoadFailed', { error: errorText(e) }));
    } finally {
      setBusy(null);
    }
  };
  const toggle = (k: string, on: boolean) =>
    setChecked((c) => {
      const next = new Set(c);
      if (on) next.add(k);
      else next.delete(k);
      return next;
    });

  return (
    <div className="zeltra-matcher">
      <p className="hint">{translate('settings.zeltraMatchIntro')}</p>
      <button type="button" className="secondary" data-action="find-matches" disabled={busy !== null} onClick={() => void find()}>
        {busy === 'find' ? translate('settings.zeltraSearching') : rows ? translate('settings.zeltraSearchAgain') : translate('settings.zeltraFindMatches')}
      </button>
      {rows && rows.length === 0 && <p className="empty-state">{translate('settings.zeltraNoMatches')}</p>}
      {rows && rows.length > 0 && (
        <ul className="zeltra-matches">
          {rows.map((r) => {
            const k = pairKey(r);
            return (
              <li key={k} className="zeltra-match" data-pair={k} data-score={r.score}>
                <label>
                  <input type="checkbox" checked={checked.has(k)} onChange={(e) => toggle(k, e.target.checked)} />
                  <span className="zeltra-match-text">
                    <span>
                      {translate('settings.zeltraTicketLabel')} {r.ticketSubject}
                      {r.companyName ? ` · ${r.companyName}` : ''}
                    </span>
                    <span>
                      {translate('settings.zeltraTaskLabel', { number: r.task.number })} {r.task.title} · {r.task.customerName} · {zeltraStatusLabel(r.task.status)}
                    </span>
                    <span className="hint">{r.reasons.join(', ')}</span>
                  </span>
                </label>
                <span className={r.score >= kMatchCheckedFrom ? 'pill tone-ok' : 'pill tone-p3'}>{r.score}</span>
              </li>
            );
          })}
        </ul>
      )}
      {rows && rows.length > 0 && (
        <button type="button" className="primary" data-action="link-picked" disabled={busy !== null || checked.size === 0} onClick={() => void link()}>
          {busy === 'link' ? translate('settings.zeltraLinking') : translate('settings.zeltraLinkPicked', { count: checked.size })}
        </button>
      )}
      {note && (
        <p className="note" role="status">
          {note}
        </p>
      )}
      <ErrorLine text={error} />
    </div>
  );
}
