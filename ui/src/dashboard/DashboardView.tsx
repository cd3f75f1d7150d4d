// The dashboard: open tickets by priority, the incoming-tickets card, the period report and the
// three short lists of tickets that need attention.
import { useMemo, useState } from 'react';
import { core, dashboard, report } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useApp, type Account } from '../frame/AppContext';
import { localeTag, translate, translatePlural } from '../i18n';
import { pastRelativeTime } from '../i18n/format';
import { showToast } from '../shell/toasts';
import { ReportChart, InflowChart } from './Charts';
import { durationText, metricChange, onTimeRate, type Better, type MetricKind } from './format';
import { awaitingTickets, overdueTickets, type DashTicket } from './lists';
import './dashboard.css';

const kShown = 6;
const kLevels = ['shell.levelToReview', 'shell.groupCritical', 'shell.groupHigh', 'shell.groupNormal', 'shell.groupLow', 'shell.levelNone'];

function Failure({ text, retry }: { text: string; retry?: () => void }) {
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

function CompactRow({ t, open, now }: { t: DashTicket; open: (id: number) => void; now: number }) {
  return (
    <button type="button" className="item dash-row" data-ticket={t.id} onClick={() => open(t.id)}>
      <span className={`bar fill-${t.priority === 0 ? 'violet' : t.priority === 5 ? 'muted' : `p${t.priority}`}`} aria-hidden="true" />
      <span className="dash-row-main">
        <b>{t.subject || translate('shell.noSubject')}</b>
        <small>{t.clientName || t.clientEmail}</small>
      </span>
      <span className="meta">{t.lastMessageAt ? pastRelativeTime(t.lastMessageAt, now) : ''}</span>
    </button>
  );
}

function ListCard({ title, rows, empty, open, now }: { title: string; rows: DashTicket[]; empty: string; open: (id: number) => void; now: number }) {
  return (
    <section className="card dash-list">
      <h2>
        {title} · {rows.length}
      </h2>
      {rows.length === 0 ? <p className="empty-state">{empty}</p> : rows.slice(0, kShown).map((t) => <CompactRow key={t.id} t={t} open={open} now={now} />)}
      {rows.length > kShown && <p className="meta">{translate('shell.moreInTickets', { count: rows.length - kShown })}</p>}
    </section>
  );
}

export function DashboardView() {
  const app = useApp();
  const tickets = useDataLoader(() => core.ticketsList({ scope: 'open' }) as Promise<DashTicket[]>, []);
  const now = Date.now();
  const rows = useMemo(() => (Array.isArray(tickets.data) ? tickets.data : []), [tickets.data]);
  const overdue = useMemo(() => overdueTickets(rows, Math.floor(now / 1000)), [rows, now]);
  const counts = app.stats?.open ?? [0, 1, 2, 3, 4, 5].map((p) => rows.filter((t) => t.priority === p).length);
  const overdueCount = app.stats ? app.stats.overdue : overdue.length;

  let body;
  if (tickets.data === undefined) {
    body = tickets.error ? <Failure text={translate('shell.ticketsLoadFailed', { error: tickets.error })} retry={tickets.reload} /> : <p className="empty-state">{translate('common.loading')}</p>;
  } else {
    body = (
      <>
        {tickets.error && <Failure text={translate('shell.refreshFailed', { error: tickets.error })} />}
        <section className="card dash-stats">
          <h2>{translate('shell.openTickets')}</h2>
          <div className="dash-tiles">
            {kLevels.map((label, p) => (
              <div key={p} className={`dash-tile p${p}`}>
                <b>{Number(counts[p]) || 0}</b>
                <span>{translate(label)}</span>
              </div>
            ))}
            <div className={overdueCount > 0 ? 'dash-tile over' : 'dash-tile'}>
              <b>{overdueCount}</b>
              <span>{translate('shell.overdue')}</span>
            </div>
          </div>
        </section>
        <InflowCard />
        <ReportCard accounts={app.accounts} openTicket={app.openTicket} />
        <div className="dash-lists">
          <ListCard title={translate('shell.overdue')} rows={overdue} empty={translate('shell.nothingOverdue')} open={app.openTicket} now={now} />
          <ListCard title={translate('shell.levelToReview')} rows={rows.filter((t) => t.priority === 0)} empty={translate('shell.allReviewed')} open={app.openTicket} now={now} />
          <ListCard title={translate('shell.awaitingReply')} rows={awaitingTickets(rows)} empty={translate('shell.nothingAwaiting')} open={app.openTicket} now={now} />
        </div>
      </>
    );
  }
  return (
    <section className="view dashboard" data-view="pulpit" aria-label={translate('shell.navDashboard')}>
      <h1 className="view-title">{translate('shell.navDashboard')}</h1>
      {body}
    </section>
  );
}

interface DashStats {
  days: { day: string; count: number }[];
  total: number;
  answered: number;
  avgFirstResponse: number | null;
  medianFirstResponse: number | null;
  replyMeasured: number;
  replyOnTime: number;
}

function InflowCard() {
  const [period, setPeriod] = useState(7);
  const stats = useDataLoader(() => dashboard.stats(period) as Promise<DashStats>, [period]);
  const s = stats.data;
  const v = (x: string | number | undefined) => (s ? x : '…');
  const rate = s ? onTimeRate(s.replyOnTime, s.replyMeasured) : null;
  return (
    <section className="card inflow">
      <div className="report-head">
        <h2>{translate('shell.inflow')}</h2>
        <div className="seg" role="group" aria-label={translate('shell.period')}>
          {[7, 30].map((d) => (
            <button key={d} type="button" className={period === d ? 'on' : 'secondary'} aria-pressed={period === d} onClick={() => setPeriod(d)}>
              {translatePlural('common.days', d)}
            </button>
          ))}
        </div>
      </div>
      {stats.error && <Failure text={translate('shell.statsFailedCalc', { error: stats.error })} retry={stats.reload} />}
      <div className="inflow-stats">
        <div><b>{v(s?.total)}</b><span>{translate('shell.newTickets')}</span></div>
        <div title={translate('shell.avgResponseTitle')}><b>{s ? durationText(s.avgFirstResponse) : '…'}</b><span>{translate('shell.avgResponse')}</span></div>
        <div title={translate('shell.medianResponseTitle')}><b>{s ? durationText(s.medianFirstResponse) : '…'}</b><span>{translate('shell.medianResponse')}</span></div>
        <div><b>{s ? translate('shell.answeredOf', { answered: s.answered, total: s.total }) : '…'}</b><span>{translate('shell.answered')}</span></div>
        <div title={translate('shell.replyOnTimeTitle')}>
          <b>{!s ? '…' : rate === null ? '—' : translate('shell.replyOnTimeOf', { pct: rate, on: s.replyOnTime, total: s.replyMeasured })}</b>
          <span>{translate('shell.replyOnTime')}</span>
        </div>
      </div>
      {s && <InflowChart days={s.days} period={period} />}
      <small>{translate('shell.inflowNote')}</small>
    </section>
  );
}

interface PeriodFigures {
  from: string;
  to: string;
  newTickets: number;
  closed: number;
  firstResponseAvg: number | null;
  firstResponseMedian: number | null;
  closeAvg: number | null;
  closeMedian: number | null;
  replyMeasured: number;
  replyOnTime: number;
}

interface Report {
  current: PeriodFigures;
  previous: PeriodFigures;
  workHours: boolean;
  days: { day: string; newTickets: number; closed: number }[];
  topics: { name: string; count: number }[];
  clients: { name: string; count: number }[];
  topicsSource: string;
  upset: { ticketId: number; client: string | null; subject: string | null; reason: string | null }[];
  upsetTotal: number;
}

type PeriodKind = 'thisWeek' | 'lastWeek' | 'thisMonth' | 'lastMonth' | 'custom';
const kPeriods: { kind: PeriodKind; label: string }[] = [
  { kind: 'thisWeek', label: 'shell.reportThisWeek' },
  { kind: 'lastWeek', label: 'shell.reportLastWeek' },
  { kind: 'thisMonth', label: 'shell.reportThisMonth' },
  { kind: 'lastMonth', label: 'shell.reportLastMonth' },
  { kind: 'custom', label: 'shell.reportCustom' },
];

const localDay = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const rangeDate = (day: string) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(localeTag(), { day: 'numeric', month: 'short', year: 'numeric' });
};
const rangeText = (p: PeriodFigures) => (p.from === p.to ? rangeDate(p.from) : `${rangeDate(p.from)} – ${rangeDate(p.to)}`);

const kMetrics: { label: string; kind: MetricKind; better: Better; title?: string; get: (p: PeriodFigures) => number | null }[] = [
  { label: 'shell.reportNew', kind: 'count', better: 'neither', get: (p) => p.newTickets },
  { label: 'shell.reportClosed', kind: 'count', better: 'higher', get: (p) => p.closed },
  { label: 'shell.reportFirstAvg', kind: 'duration', better: 'lower', title: 'shell.reportFirstTitle', get: (p) => p.firstResponseAvg },
  { label: 'shell.reportFirstMedian', kind: 'duration', better: 'lower', title: 'shell.reportFirstTitle', get: (p) => p.firstResponseMedian },
  { label: 'shell.reportCloseAvg', kind: 'duration', better: 'lower', title: 'shell.reportCloseTitle', get: (p) => p.closeAvg },
  { label: 'shell.reportCloseMedian', kind: 'duration', better: 'lower', title: 'shell.reportCloseTitle', get: (p) => p.closeMedian },
  { label: 'shell.replyOnTime', kind: 'rate', better: 'higher', title: 'shell.replyOnTimeTitle', get: (p) => onTimeRate(p.replyOnTime, p.replyMeasured) },
];

const shownValue = (kind: MetricKind, v: number | null) => (v === null ? '—' : kind === 'duration' ? durationText(v) : kind === 'rate' ? `${v}%` : String(v));

function ReportCard({ accounts, openTicket }: { accounts: Account[]; openTicket: (id: number) => void }) {
  const [kind, setKind] = useState<PeriodKind>('thisWeek');
  const [from, setFrom] = useState(() => localDay(new Date(Date.now() - 13 * 86_400_000)));
  const [to, setTo] = useState(() => localDay(new Date()));
  const [accountId, setAccountId] = useState<number | null>(null);
  const [exporting, setExporting] = useState<'pdf' | 'csv' | null>(null);
  const validRange = kind !== 'custom' || (!!from && !!to && from <= to);
  const period = kind === 'custom' ? { kind, from, to } : { kind };
  const data = useDataLoader(() => report.get(period, accountId) as Promise<Report>, [period, accountId], { enabled: validRange });
  const r = validRange ? data.data : undefined;

  const run = (format: 'pdf' | 'csv') => {
    setExporting(format);
    report
      .export(period, accountId, format)
      .then(
        (path: string | null) => path && showToast({ text: translate('shell.reportSaved', { path }) }),
        (e: unknown) => showToast({ text: translate('shell.reportSaveFailed', { error: errorText(e) }), bad: true }),
      )
      .finally(() => setExporting(null));
  };
  const largest = (list: { count: number }[]) => Math.max(1, ...list.map((x) => x.count));
  const bars = (list: { name: string; count: number }[]) =>
    list.length === 0 ? (
      <p className="empty-state">{translate('shell.reportNoData')}</p>
    ) : (
      list.map((x) => (
        <div key={x.name} className="report-counts">
          <span>{x.name}</span>
          <span className="report-meter" ref={(el) => {
            el?.style.setProperty('--w', `${Math.max(4, (x.count / largest(list)) * 100)}%`);
          }} />
          <b>{x.count}</b>
        </div>
      ))
    );

  return (
    <section className="card report">
      <div className="report-head">
        <h2>{translate('shell.report')}</h2>
        {accounts.length > 1 && (
          <select aria-label={translate('shell.reportAccount')} value={accountId ?? ''} onChange={(e) => setAccountId(e.target.value ? Number(e.target.value) : null)}>
            <option value="">{translate('shell.reportAllAccounts')}</option>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name || a.email}
              </option>
            ))}
          </select>
        )}
        {(['pdf', 'csv'] as const).map((f) => (
          <button key={f} type="button" className="secondary" disabled={!r || exporting !== null} onClick={() => run(f)}>
            {exporting === f ? '…' : f.toUpperCase()}
          </button>
        ))}
      </div>
      <div className="seg report-range" role="group" aria-label={translate('shell.period')}>
        {kPeriods.map((p) => (
          <button key={p.kind} type="button" className={kind === p.kind ? 'on' : 'secondary'} aria-pressed={kind === p.kind} onClick={() => setKind(p.kind)}>
            {translate(p.label)}
          </button>
        ))}
      </div>
      {kind === 'custom' && (
        <div className="row-actions">
          <label>
            {translate('shell.reportFrom')} <input type="date" value={from} max={to || undefined} onChange={(e) => setFrom(e.target.value)} />
          </label>
          <label>
            {translate('shell.reportTo')} <input type="date" value={to} min={from || undefined} onChange={(e) => setTo(e.target.value)} />
          </label>
        </div>
      )}
      {!validRange ? (
        <div className="err" role="alert">{translate('shell.reportBadRange')}</div>
      ) : data.error && !data.data ? (
        <Failure text={translate('shell.statsFailedCalc', { error: data.error })} retry={data.reload} />
      ) : !r ? (
        <p className="empty-state">{translate('common.loading')}</p>
      ) : (
        <>
          <p className="meta">
            {translate('shell.reportCompare', { current: rangeText(r.current), previous: rangeText(r.previous) })} · {translate(r.workHours ? 'shell.reportWorkHours' : 'shell.reportAllDay')}
          </p>
          <div className="report-stats">
            {kMetrics.map((m) => {
              const cur = m.get(r.current);
              const prev = m.get(r.previous);
              const change = metricChange(m.kind, cur, prev, m.better);
              return (
                <div key={m.label} title={m.title ? translate(m.title) : undefined}>
                  <b>{shownValue(m.kind, cur)}</b>
                  <span>{translate(m.label)}</span>
                  <small>
                    {translate('shell.reportBefore', { value: shownValue(m.kind, prev) })} · <span className={change.mark ? `report-change ${change.mark}` : 'report-change'}>{change.text}</span>
                  </small>
                </div>
              );
            })}
          </div>
          <ReportChart days={r.days} />
          <div className="report-lists">
            <div>
              <h3>{translate(r.topicsSource === 'label' ? 'shell.reportTopicsLabels' : r.topicsSource === 'words' ? 'shell.reportTopicsWords' : 'shell.reportTopics')}</h3>
              {bars(r.topics)}
            </div>
            <div>
              <h3>{translate('shell.reportClients')}</h3>
              {bars(r.clients)}
            </div>
            <div className="report-upset">
              <h3>{translate('shell.reportUpset', { count: r.upsetTotal })}</h3>
              {r.upset.length === 0 ? (
                <p className="empty-state">{translate('shell.reportNobody')}</p>
              ) : (
                r.upset.map((u) => (
                  <button key={u.ticketId} type="button" className="item" title={u.reason ?? undefined} onClick={() => openTicket(u.ticketId)}>
                    <span>
                      <b>{u.client || '—'}</b> · {u.subject || translate('shell.noSubject')}
                    </span>
                    {u.reason && <small>{u.reason}</small>}
                  </button>
                ))
              )}
            </div>
          </div>
        </>
      )}
    </section>
  );
}
