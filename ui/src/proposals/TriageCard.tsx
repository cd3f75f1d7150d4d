// The card of messages that did not become tickets but that the AI thinks need action: create
// tickets from them or reject them (the thread then stays plain mail).
import { useMemo, useState } from 'react';
import { ai } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import type { Account } from '../frame/AppContext';
import { folderDisplayName } from '../folders/core';
import { translate } from '../i18n';
import { dateTime, dueLabel } from '../i18n/format';
import { kLevelNames, priorityTone } from '../tickets/model';
import type { PropReport, TriageItem } from './model';

interface Props {
  accounts: Account[];
  onChanged: () => void;
  onOpen: (ticketId: number) => void;
}

interface TriageResult {
  messageId: number;
  ok: boolean;
  error?: string | null;
  ticketId?: number | null;
}

export function TriageCard({ accounts, onChanged, onOpen }: Props) {
  const data = useDataLoader<TriageItem[]>(() => ai.triageList(), []);
  const items = useMemo(() => (Array.isArray(data.data) ? data.data : []), [data.data]);
  const [checked, setChecked] = useState<Set<number>>(new Set());
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<(PropReport & { open?: number }) | null>(null);
  const present = items.filter((i) => checked.has(i.messageId)).map((i) => i.messageId);

  if (data.data === undefined && data.error)
    return (
      <div className="err" role="alert">
        <span>{translate('tickets.triageLoadFailed', { error: data.error })}</span>
        <button type="button" className="secondary" onClick={data.reload}>
          {translate('common.retry')}
        </button>
      </div>
    );
  if (!items.length && !report) return null;

  const folderOf = (it: TriageItem) => {
    const f = accounts.find((a) => a.id === it.accountId)?.folders.find((x) => x.name === it.folderName);
    return f ? folderDisplayName(f) : it.folderName;
  };
  const subjects = new Map(items.map((i) => [i.messageId, i.subject]));

  const run = async (job: () => Promise<void>, failKey: string) => {
    setRunning(true);
    try {
      await job();
    } catch (e) {
      setReport({ text: translate(failKey, { error: errorText(e) }), failures: [], bad: true });
    } finally {
      setRunning(false);
      data.reload();
      onChanged();
    }
  };
  const create = (ids: number[]) =>
    run(async () => {
      const results = (await ai.triageAccept(ids, null)) as TriageResult[];
      const list = Array.isArray(results) ? results : [];
      const ok = list.filter((r) => r.ok);
      const failed = list.filter((r) => !r.ok);
      setReport({
        text: translate('tickets.triageCreated', { ok: ok.length, total: list.length }),
        failures: failed.map((r) => `${subjects.get(r.messageId) || `#${r.messageId}`}: ${r.error || translate('tickets.unknownError')}`),
        bad: failed.length > 0,
        open: ok.length === 1 && ok[0].ticketId ? ok[0].ticketId : undefined,
      });
      const made = new Set(ok.map((r) => r.messageId));
      setChecked((c) => new Set([...c].filter((id) => !made.has(id))));
    }, 'tickets.triageCreateFailed');
  const reject = (ids: number[]) =>
    run(async () => {
      const n = Number(await ai.triageReject(ids)) || 0;
      setReport({ text: translate('tickets.triageRejected', { count: n, total: ids.length }), failures: [], bad: false });
      setChecked((c) => new Set([...c].filter((id) => !ids.includes(id))));
    }, 'tickets.triageRejectFailed');

  const allOn = items.length > 0 && items.every((i) => checked.has(i.messageId));
  return (
    <section className="card triage">
      <h2>
        {translate('tickets.triageTitle')} · {items.length}
      </h2>
      <p className="hint">{translate('tickets.triageIntro')}</p>
      <div className="prop-buttons">
        <label className="inline">
          <input type="checkbox" checked={allOn} onChange={() => setChecked(allOn ? new Set() : new Set(items.map((i) => i.messageId)))} /> {translate('tickets.selectAll')}
        </label>
        <button type="button" className="primary" disabled={running || !present.length} onClick={() => void create(present)}>
          {translate('tickets.createSelected', { count: present.length })}
        </button>
        <button type="button" className="secondary" disabled={running || !present.length} onClick={() => void reject(present)}>
          {translate('tickets.rejectSelected')}
        </button>
      </div>
      {report && (
        <div className={report.bad ? 'bulkreport bad' : 'bulkreport'} role={report.bad ? 'alert' : 'status'}>
          <span>{report.text}</span>
          {report.open && (
            <button type="button" className="secondary" onClick={() => onOpen(report.open!)}>
              {translate('tickets.openTicket')}
            </button>
          )}
          <button type="button" className="link" onClick={() => setReport(null)}>
            {translate('common.close')}
          </button>
          {report.failures.length > 0 && (
            <ul className="faillist">
              {report.failures.map((f, i) => (
                <li key={i}>{f}</li>
              ))}
            </ul>
          )}
        </div>
      )}
      {items.map((it) => (
        <div key={it.messageId} className="triage-row" data-message={it.messageId}>
          <input
            type="checkbox"
            aria-label={translate('tickets.selectItem')}
            checked={checked.has(it.messageId)}
            onChange={(e) =>
              setChecked((c) => {
                const next = new Set(c);
                e.target.checked ? next.add(it.messageId) : next.delete(it.messageId);
                return next;
              })
            }
          />
          <div className="triage-main">
            <div>
              <strong>{it.subject?.trim() ? it.subject : translate('tickets.noSubject')}</strong>{' '}
              <span className={`pill tone-${priorityTone(it.proposed.priority)}`}>{translate(kLevelNames[it.proposed.priority] ?? 'shell.levelNone')}</span>
              {it.proposed.category && <span className="pill tone-violet">{it.proposed.category}</span>}
              {it.proposed.due && (
                <span className="pill" title={translate('tickets.proposedDue')}>
                  {dueLabel(it.proposed.due).text}
                </span>
              )}
            </div>
            <div className="hint">
              {it.fromName || it.fromAddr} · <span title={it.folderName}>{folderOf(it)}</span> · {dateTime(it.date)} · {it.accountEmail}
            </div>
            <div className="hint">{[it.proposed.summary, it.proposed.why].filter(Boolean).join(' · ')}</div>
          </div>
          <div className="prop-row-buttons">
            <button type="button" className="primary" disabled={running} onClick={() => void create([it.messageId])}>
              {translate('tickets.create')}
            </button>
            <button type="button" className="secondary" disabled={running} onClick={() => void reject([it.messageId])}>
              {translate('tickets.reject')}
            </button>
          </div>
        </div>
      ))}
    </section>
  );
}
