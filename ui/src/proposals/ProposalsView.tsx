// The AI suggestions view: one card per account in approval mode with its pending assessments
// (approve as it is, edit and approve, reject; one by one, checked or all), and above them the
// card of messages the AI would turn into tickets.
import { useCallback, useMemo, useState, type ReactNode } from 'react';
import { ai } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useApp } from '../frame/AppContext';
import { localeTag, translate, translatePlural } from '../i18n';
import { dateTime, fromLocalField, pastRelativeTime, toLocalField } from '../i18n/format';
import { ConfirmDialog } from '../shell/ConfirmDialog';
import { kLevelNames, priorityTone } from '../tickets/model';
import { acceptReport, approvalStep, cardRows, checkedOf, differingEdits, editStart, type EditFields, type Proposal, type PropReport, type SummaryRow } from './model';
import { TriageCard } from './TriageCard';
import '../mail/mail.css';
import '../tickets/tickets.css';
import './proposals.css';

interface Confirm {
  title: string;
  body: ReactNode;
  label: string;
  danger?: boolean;
  extra?: { label: string; run: () => Promise<unknown> };
  run: () => Promise<unknown>;
}

export function PrioPill({ p }: { p: number }) {
  return <span className={`pill tone-${priorityTone(p)}`}>{translate(kLevelNames[p] ?? 'shell.levelNone')}</span>;
}

const num = (n: number) => new Intl.NumberFormat(localeTag()).format(n || 0);

export function ProposalsView() {
  const app = useApp();
  const summary = useDataLoader<SummaryRow[]>(() => ai.proposalsSummary(), []);
  const list = useDataLoader<Proposal[]>(() => ai.proposalsList(), []);
  const [checked, setChecked] = useState<Set<number>>(new Set());
  const [editing, setEditing] = useState<{ id: number; fields: EditFields } | null>(null);
  const [reports, setReports] = useState<Map<number, PropReport>>(new Map());
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const closeConfirm = useCallback(() => setConfirm(null), []);
  const props = useMemo(() => (Array.isArray(list.data) ? list.data : []), [list.data]);
  const sums = useMemo(() => (Array.isArray(summary.data) ? summary.data : []), [summary.data]);
  const reload = () => {
    summary.reload();
    list.reload();
  };

  if (list.data === undefined && list.error)
    return <Frame><Err text={translate('tickets.propLoadFailed', { error: list.error })} retry={list.reload} /></Frame>;
  if (summary.data === undefined && summary.error)
    return <Frame><Err text={translate('tickets.propSummaryFailed', { error: summary.error })} retry={summary.reload} /></Frame>;
  if (list.data === undefined || summary.data === undefined) return <Frame><p className="empty-state">{translate('common.loading')}</p></Frame>;

  const cards = cardRows(sums, props, reports.keys(), (id) => app.accounts.find((a) => a.id === id)?.email ?? '');
  const createTotal = sums.reduce((a, s) => a + (s.createTotal || 0), 0);

  const report = (accountId: number, r: PropReport | null) =>
    setReports((m) => {
      const next = new Map(m);
      if (r) next.set(accountId, r);
      else next.delete(accountId);
      return next;
    });

  // One action at a time; a failure shows at the top (inside a confirmation it stays there).
  const act = async (job: () => Promise<void>, inDialog: boolean) => {
    if (running) return;
    setRunning(true);
    setError(null);
    try {
      await job();
    } catch (e) {
      if (inDialog) throw e;
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const accept = async (accountId: number, chosen: Proposal[], opts: { all: boolean; acceptStale: boolean; edits?: ReturnType<typeof differingEdits> }) => {
    const subjects = new Map(chosen.map((p) => [p.ticketId, p.subject]));
    const results =
      opts.all
        ? await ai.proposalsAcceptAll(accountId, opts.acceptStale)
        : await ai.proposalAccept(
            chosen.map((p) => p.ticketId),
            opts.edits ?? null,
            opts.acceptStale,
          );
    report(accountId, acceptReport(results, subjects));
    const ok = new Set((Array.isArray(results) ? results : []).filter((r: { ok: boolean }) => r.ok).map((r: { ticketId: number }) => r.ticketId));
    setChecked((c) => new Set([...c].filter((id) => !ok.has(id))));
    setEditing(null);
    reload();
  };

  const approve = (accountId: number, chosen: Proposal[], all: boolean, edits?: ReturnType<typeof differingEdits>) => {
    const step = approvalStep(chosen, all);
    if (step.kind === 'run') return void act(() => accept(accountId, chosen, { all, acceptStale: false, edits }), false);
    if (step.kind === 'stale') {
      const fresh = chosen.filter((p) => !p.stale);
      setConfirm({
        title: translate('tickets.confirmStaleTitle'),
        body: (
          <>
            <p>
              {translate('tickets.staleBody', { stale: step.stale, total: step.total, outdated: '\u0000' })
                .split('\u0000')
                .flatMap((part, i) => (i ? [<strong key={i}>{translate('tickets.staleWord')}</strong>, part] : [part]))}
            </p>
            <p className="hint">{translate('tickets.onlyFreshHint')}</p>
          </>
        ),
        label: translate('tickets.confirmStaleLabel', { count: step.stale }),
        danger: true,
        run: () => act(() => accept(accountId, chosen, { all, acceptStale: true, edits }), true),
        extra: {
          label: translate('tickets.onlyFresh'),
          run: () => act(async () => (fresh.length ? accept(accountId, fresh, { all: false, acceptStale: false, edits }) : undefined), true),
        },
      });
      return;
    }
    const email = sums.find((s) => s.accountId === accountId)?.accountEmail ?? '';
    setConfirm({
      title: translate('tickets.confirmAllTitle'),
      body: <p>{translate('tickets.confirmAllBody', { count: step.count, account: email })}</p>,
      label: translate('tickets.approve'),
      run: () => act(() => accept(accountId, chosen, { all: true, acceptStale: false }), true),
    });
  };

  const reject = (accountId: number, chosen: Proposal[], all: boolean) => {
    setConfirm({
      title: translate('tickets.rejectTitle'),
      body: <p>{translate('tickets.rejectBody')}</p>,
      label: translate('tickets.rejectN', { count: chosen.length }),
      danger: true,
      run: () =>
        act(async () => {
          const n = Number(all ? await ai.proposalsRejectAll(accountId) : await ai.proposalReject(chosen.map((p) => p.ticketId))) || 0;
          report(accountId, {
            text: all ? translate('tickets.propRejectedAll', { count: n }) : translate('tickets.propRejectedSome', { count: n, total: chosen.length }),
            failures: [],
            bad: false,
          });
          const gone = new Set(chosen.map((p) => p.ticketId));
          setChecked((c) => new Set([...c].filter((id) => !gone.has(id))));
          reload();
        }, true),
    });
  };

  const toggle = (ids: number[], on: boolean) =>
    setChecked((c) => {
      const next = new Set(c);
      for (const id of ids) on ? next.add(id) : next.delete(id);
      return next;
    });

  return (
    <Frame>
      <p className="hint">{translate('tickets.propIntro')}</p>
      {error && <Err text={error} />}
      <TriageCard accounts={app.accounts} onChanged={() => summary.reload()} onOpen={(id) => app.openTicket(id)} />
      {!cards.some((c) => c.total > 0 || props.some((p) => p.accountId === c.accountId)) && createTotal === 0 && <p className="empty-state">{translate('tickets.propEmpty')}</p>}
      {cards.map((s) => {
        const mine = props.filter((p) => p.accountId === s.accountId);
        const sel = checkedOf(props, s.accountId, checked);
        const r = reports.get(s.accountId);
        const allOn = mine.length > 0 && mine.every((p) => checked.has(p.ticketId));
        if (r && !mine.length && s.total === 0)
          return (
            <section key={s.accountId} className="card prop-acc" data-account={s.accountId}>
              <div className="phead">
                <h2>{s.accountEmail}</h2>
              </div>
              <ReportLine r={r} onClose={() => report(s.accountId, null)} />
            </section>
          );
        return (
          <section key={s.accountId} className="card prop-acc" data-account={s.accountId}>
            <div className="phead">
              <h2>{s.accountEmail}</h2>
              <span className={s.total > 0 ? 'pill tone-violet' : 'pill'}>{translatePlural('tickets.propCount', s.total)}</span>
              {s.stale > 0 && (
                <span className="pill tone-p2" title={translate('tickets.staleTitle')}>
                  {translate('tickets.staleCount', { count: s.stale })}
                </span>
              )}
            </div>
            <div className="meta">
              {translate('tickets.proposedPriorities')}{' '}
              {(s.byPriority ?? []).map((n, p) =>
                n > 0 ? (
                  <span key={p} className={`pill tone-${priorityTone(p)}`}>
                    {translate(kLevelNames[p])}: {n}
                  </span>
                ) : null,
              )}
            </div>
            <p className="sumline">
              {translate('tickets.sumLine', { categories: '\u0001', due: '\u0002', input: '\u0003', output: '\u0004' })
                .split(/([\u0001-\u0004])/)
                .map((part, i) => {
                  const v = { '\u0001': num(s.categoryChanges), '\u0002': num(s.withDue), '\u0003': num(s.inputTokens), '\u0004': num(s.outputTokens) }[part];
                  return v !== undefined ? <strong key={i}>{v}</strong> : part;
                })}
            </p>
            <div className="prop-buttons">
              <button type="button" className="primary" disabled={!sel.length || running} onClick={() => approve(s.accountId, sel, false)}>
                {translate('tickets.approveSelected', { count: sel.length })}
              </button>
              <button type="button" className="secondary" disabled={!sel.length || running} onClick={() => reject(s.accountId, sel, false)}>
                {translate('tickets.rejectSelected')}
              </button>
              <button type="button" className="secondary" disabled={!mine.length || running} onClick={() => approve(s.accountId, mine, true)}>
                {translate('tickets.approveAll', { count: mine.length })}
              </button>
              <button type="button" className="danger" disabled={!mine.length || running} onClick={() => reject(s.accountId, mine, true)}>
                {translate('tickets.rejectAll')}
              </button>
            </div>
            {r && <ReportLine r={r} onClose={() => report(s.accountId, null)} />}
            <table className="proptable">
              <thead>
                <tr>
                  <th>
                    <input type="checkbox" aria-label={translate('tickets.selectAllProps')} checked={allOn} onChange={() => toggle(mine.map((p) => p.ticketId), !allOn)} />
                  </th>
                  <th>{translate('tickets.colTicket')}</th>
                  <th>{translate('tickets.priority')}</th>
                  <th>{translate('tickets.category')}</th>
                  <th>{translate('tickets.due')}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {mine.map((p) => (
                  <ProposalRow
                    key={p.ticketId}
                    p={p}
                    checked={checked.has(p.ticketId)}
                    running={running}
                    editing={editing?.id === p.ticketId ? editing.fields : null}
                    onCheck={(on) => toggle([p.ticketId], on)}
                    onOpen={() => app.openTicket(p.ticketId)}
                    onEdit={() => setEditing(editing?.id === p.ticketId ? null : { id: p.ticketId, fields: editStart(p) })}
                    onFields={(fields) => setEditing({ id: p.ticketId, fields })}
                    onApprove={(edits) => approve(s.accountId, [p], false, edits)}
                    onReject={() => reject(s.accountId, [p], false)}
                  />
                ))}
              </tbody>
            </table>
          </section>
        );
      })}
      {confirm && (
        <ConfirmDialog title={confirm.title} confirmLabel={confirm.label} danger={confirm.danger} extra={confirm.extra} onConfirm={confirm.run} onClose={closeConfirm}>
          {confirm.body}
        </ConfirmDialog>
      )}
    </Frame>
  );
}

function Frame({ children }: { children: ReactNode }) {
  return (
    <section className="view proposals" data-view="propozycje">
      <h1 className="view-title">{translate('tickets.propTitle')}</h1>
      {children}
    </section>
  );
}

function ReportLine({ r, onClose }: { r: PropReport; onClose: () => void }) {
  return (
    <div className={r.bad ? 'bulkreport bad' : 'bulkreport'} role={r.bad ? 'alert' : 'status'}>
      <span>{r.text}</span>
      <button type="button" className="link" onClick={onClose}>
        {translate('common.close')}
      </button>
      {r.failures.length > 0 && (
        <ul className="faillist">
          {r.failures.map((f, i) => (
            <li key={i}>{f}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Err({ text, retry }: { text: string; retry?: () => void }) {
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

interface RowProps {
  p: Proposal;
  checked: boolean;
  running: boolean;
  editing: EditFields | null;
  onCheck: (on: boolean) => void;
  onOpen: () => void;
  onEdit: () => void;
  onFields: (f: EditFields) => void;
  onApprove: (edits: ReturnType<typeof differingEdits>) => void;
  onReject: () => void;
}

function ProposalRow({ p, checked, running, editing, onCheck, onOpen, onEdit, onFields, onApprove, onReject }: RowProps) {
  const has = (f: string) => (p.changed ?? []).includes(f);
  const when = (t: number | null | undefined) => (t ? dateTime(t) : '—');
  const who = [p.clientName || p.clientEmail, p.companyName, pastRelativeTime(p.createdAt)].filter(Boolean).join(' · ');
  const edits = editing ? differingEdits(p, editing) : null;
  return (
    <>
      <tr className={p.stale ? 'prow stale' : 'prow'} data-ticket={p.ticketId}>
        <td>
          <input type="checkbox" aria-label={translate('tickets.selectItem')} checked={checked} onChange={(e) => onCheck(e.target.checked)} />
        </td>
        <td>
          <button type="button" className="link" title={translate('tickets.openTicket')} onClick={onOpen}>
            {p.subject?.trim() ? p.subject : translate('tickets.noSubject')}
          </button>
          {p.stale && (
            <span className="pill tone-p2" title={translate('tickets.staleBadgeTitle')}>
              {translate('tickets.staleBadge')}
            </span>
          )}
          <div className="hint">{who}</div>
        </td>
        <td className={has('priority') ? 'chg' : undefined}>
          <PrioPill p={p.current.priority} />
          {has('priority') && (
            <>
              {' → '}
              <PrioPill p={p.proposed.priority} />
            </>
          )}
        </td>
        <td className={has('category') ? 'chg' : undefined}>
          {p.current.category || '—'}
          {has('category') && (
            <>
              {' → '}
              <strong>{p.proposed.category || '—'}</strong>
            </>
          )}
        </td>
        <td className={has('due') ? 'chg' : undefined}>
          {when(p.current.due)}
          {has('due') && ` → ${when(p.proposed.due)}`}
        </td>
        <td className="prop-row-buttons">
          <button type="button" className="primary" disabled={running} onClick={() => onApprove(null)}>
            {translate('tickets.approve')}
          </button>
          <button type="button" className="secondary" aria-expanded={!!editing} disabled={running} onClick={onEdit}>
            {translate('tickets.propEdit')}
          </button>
          <button type="button" className="secondary" disabled={running} onClick={onReject}>
            {translate('tickets.reject')}
          </button>
        </td>
      </tr>
      <tr className="prow-detail">
        <td />
        <td colSpan={5}>
          {p.proposed.summary && (
            <p className={has('summary') ? 'chg' : undefined}>
              <strong>{translate('tickets.summaryLabel')}</strong> {p.proposed.summary}
            </p>
          )}
          {p.proposed.nextStep && (
            <p className={has('nextStep') ? 'chg' : undefined}>
              <strong>{translate('tickets.nextStep')}</strong> {p.proposed.nextStep}
            </p>
          )}
          {p.proposed.why && (
            <p className={has('why') ? 'chg' : undefined}>
              <strong>{translate('tickets.whyLabel')}</strong> {p.proposed.why}
            </p>
          )}
          <p className="hint">
            {p.model ?? ''} · {translate('tickets.propTokens', { input: num(p.inputTokens ?? 0), output: num(p.outputTokens ?? 0) })}
            {p.needsReply ? translate('tickets.needsReplyShort') : ''}
          </p>
        </td>
      </tr>
      {editing && (
        <tr className="prow-edit">
          <td />
          <td colSpan={5}>
            <label className="field">
              <span>{translate('tickets.priority')}</span>
              <select value={editing.priority} onChange={(e) => onFields({ ...editing, priority: Number(e.target.value) })}>
                {[0, 1, 2, 3, 4, 5].map((v) => (
                  <option key={v} value={v}>
                    {translate(kLevelNames[v])}
                  </option>
                ))}
              </select>
            </label>
            <label className="field">
              <span>{translate('tickets.category')}</span>
              <input type="text" value={editing.category} onChange={(e) => onFields({ ...editing, category: e.target.value })} />
            </label>
            <label className="field">
              <span>{translate('tickets.due')}</span>
              <input type="datetime-local" value={editing.due ? toLocalField(editing.due) : ''} onChange={(e) => onFields({ ...editing, due: e.target.value ? fromLocalField(e.target.value) ?? null : null })} />
            </label>
            <button type="button" className="primary" disabled={running} onClick={() => onApprove(edits)}>
              {translate(edits ? 'tickets.approveEdited' : 'tickets.approveUnedited')}
            </button>
            <span className="hint">{translate('tickets.editHint')}</span>
          </td>
        </tr>
      )}
    </>
  );
}
