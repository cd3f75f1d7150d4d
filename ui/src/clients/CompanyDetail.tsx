// The chosen company: figures, domains, notes, people, tickets, recent mail, the profile form,
// merging and deleting.
import { useEffect, useMemo, useState } from 'react';
import { clients } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { folderDisplayName } from '../folders/core';
import type { Account } from '../frame/AppContext';
import { translate, translatePlural } from '../i18n';
import { dateTime, pastRelativeTime, relativeTime, shortDate } from '../i18n/format';
import { ConfirmDialog } from '../shell/ConfirmDialog';
import { durationText } from '../dashboard/format';
import { Failure, statusName, TicketLine, useAction } from './common';
import { ContactEditor } from './ContactEditor';
import { companyTickets, kSlaLevels, levelName, parseDomains, parseSla, slaFields, type CompanyRow, type ContactRow, type SlaFields, type StatusFilter, type TicketRow } from './logic';

export interface CompanyData extends CompanyRow {
  phone: string | null;
  address: string | null;
  taxId: string | null;
  website: string | null;
  notes: string | null;
  defaultPriority: number | null;
  sla: Record<string, number> | null;
  ignored: boolean;
  folderId: number | null;
  folderPath: string | null;
  createdAt: number | null;
  updatedAt: number | null;
  contacts: ContactRow[];
  tickets: TicketRow[];
}

interface Overview {
  stats: {
    open: number;
    closedRecent: number;
    avgFirstResponse: number | null;
    answered: number;
    mood: { calm: number; worried: number; upset: number };
    lastMood: string | null;
    lastMoodReason: string | null;
    lastMoodTicket: number | null;
  };
  recent: { id: number; date: number; direction: string; fromName: string | null; fromAddr: string | null; subject: string | null; ticketId: number | null }[];
}

interface Props {
  id: number;
  tick: number;
  companies: CompanyRow[];
  contacts: ContactRow[];
  accounts: Account[];
  onChanged: (select?: { company: number } | null) => void;
  openTicket: (id: number) => void;
}

const kMoodTone: Record<string, { key: string; tone: string }> = {
  calm: { key: 'tickets.coMoodCalm', tone: 'tone-ok' },
  worried: { key: 'tickets.moodWorried', tone: 'tone-p2' },
  upset: { key: 'tickets.moodUpset', tone: 'tone-p1' },
};

export function CompanyDetail({ id, tick, companies, contacts, accounts, onChanged, openTicket }: Props) {
  const company = useDataLoader(() => clients.companyGet(id) as Promise<CompanyData>, [id]);
  const overview = useDataLoader(() => clients.companyOverview(id) as Promise<Overview>, [id]);
  useEffect(() => {
    if (!tick) return;
    company.reload();
    overview.reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tick]);
  const c = company.data;
  if (!c) {
    if (company.error) return <Failure text={translate('tickets.companyFailed', { error: company.error })} retry={company.reload} />;
    return <p className="empty-state">{translate('common.loading')}</p>;
  }
  return <CompanyBody key={c.id} c={c} overview={overview} companies={companies} contacts={contacts} accounts={accounts} onChanged={onChanged} openTicket={openTicket} />;
}

function clientFolder(accounts: Account[], folderId: number | null, path: string | null): { name: string; full: string } | null {
  if (folderId === null && !path) return null;
  for (const a of accounts) {
    const f = a.folders.find((x) => x.id === folderId);
    if (f) return { name: folderDisplayName(f), full: f.name };
  }
  return path ? { name: path, full: path } : null;
}

function CompanyBody({ c, overview, companies, contacts, accounts, onChanged, openTicket }: Omit<Props, 'id' | 'tick'> & { c: CompanyData; overview: ReturnType<typeof useDataLoader<Overview>> }) {
  const now = Date.now();
  const action = useAction();
  const [confirm, setConfirm] = useState<'merge' | 'delete' | null>(null);
  const [mergeId, setMergeId] = useState<number | null>(null);
  const folder = clientFolder(accounts, c.folderId, c.folderPath);
  const people = c.contacts ?? [];
  const tickets = c.tickets ?? [];
  const elsewhere = contacts.filter((p) => p.companyId !== c.id);

  const stats = translate('tickets.companyStats', {
    contacts: translatePlural('tickets.contactsN', c.contactCount),
    open: c.openTickets,
    total: translatePlural('common.tickets', c.totalTickets),
    last: c.lastContactAt ? relativeTime(c.lastContactAt, now) : translate('tickets.lastNone'),
    created: c.createdAt ? shortDate(c.createdAt, now) : '—',
  });

  return (
    <div className="company" data-company={c.id}>
      <div className="co-title">
        <h1>{c.name}</h1>
        <button type="button" className="danger" onClick={() => setConfirm('delete')}>
          {translate('tickets.deleteCompany')}
        </button>
      </div>
      <p className="co-stats">
        {stats}
        {folder && (
          <>
            {translate('tickets.clientFolder')}
            <b title={folder.full}>{folder.name}</b>
          </>
        )}
      </p>
      <label className="switch ignorerow" title={translate('tickets.ignoreCompanyTitle')}>
        <input type="checkbox" checked={!!c.ignored} disabled={action.busy} onChange={(e) => void action.run(() => clients.companyUpdate(c.id, { ignored: e.target.checked })).then((ok) => ok && onChanged())} />
        <span>{translate('tickets.ignoreField')}</span>
        {c.ignored && <span className="pill tone-p2">{translate('tickets.ignoreCompanyOn')}</span>}
      </label>
      {action.error && <div className="err" role="alert">{action.error}</div>}
      <Figures overview={overview} openTicket={openTicket} />
      <Domains c={c} onChanged={onChanged} />
      <Notes c={c} onChanged={onChanged} />

      <section className="co-section">
        <h2>
          {translate('tickets.people')} · {people.length}
        </h2>
        {people.length === 0 && <p className="empty-state">{translate('tickets.noContacts')}</p>}
        {people.map((p) => (
          <ContactEditor key={p.id} contact={p} companies={companies} contacts={contacts} onChanged={onChanged} />
        ))}
        {elsewhere.length > 0 && <MoveIn company={c.id} candidates={elsewhere} onChanged={onChanged} />}
      </section>

      <CompanyTickets tickets={tickets} openTicket={openTicket} />
      <RecentMail overview={overview} openTicket={openTicket} />
      <Profile c={c} onChanged={onChanged} />

      <section className="card co-merge">
        <h2>{translate('tickets.mergeAdd')}</h2>
        <MergePick c={c} companies={companies} onAsk={(other) => { setMergeId(other); setConfirm('merge'); }} />
      </section>

      {confirm === 'delete' && (
        <ConfirmDialog
          title={translate('tickets.deleteCompanyTitle')}
          confirmLabel={translate('tickets.deleteCompany')}
          danger
          onConfirm={async () => {
            await clients.companyDelete(c.id);
            onChanged(null);
          }}
          onClose={() => setConfirm(null)}
        >
          <p>
            <Bold text={translate('tickets.deleteCompanyBody', { name: '\u0001', contacts: translatePlural('tickets.contactsN', c.contactCount), tickets: translatePlural('common.tickets', c.totalTickets), noCompany: '\u0002' })} parts={{ '\u0001': c.name, '\u0002': translate('tickets.noCompanyWord') }} />
          </p>
          <p>{translate('tickets.deleteCompanyNote')}</p>
        </ConfirmDialog>
      )}
      {confirm === 'merge' && <MergeConfirm c={c} other={companies.find((o) => o.id === mergeId)} onChanged={onChanged} onClose={() => setConfirm(null)} />}
    </div>
  );
}

// A translated text with some values in bold: each marker character in `text` stands for one.
function Bold({ text, parts }: { text: string; parts: Record<string, string> }) {
  const pieces = text.split(/([\u0001-\u0004])/);
  return (
    <>
      {pieces.map((p, i) => (p in parts ? <b key={i}>{parts[p]}</b> : <span key={i}>{p}</span>))}
    </>
  );
}

function Figures({ overview, openTicket }: { overview: ReturnType<typeof useDataLoader<Overview>>; openTicket: (id: number) => void }) {
  const o = overview.data?.stats;
  if (!o && overview.error) return <Failure text={translate('tickets.coOverviewFailed', { error: overview.error })} retry={overview.reload} />;
  const v = (x: number | string | undefined) => (o ? x : '…');
  const mood = o?.lastMood ? kMoodTone[o.lastMood] : undefined;
  const counts = o?.mood ?? { calm: 0, worried: 0, upset: 0 };
  const anyMood = counts.calm > 0 || counts.worried > 0 || counts.upset > 0;
  return (
    <div className="co-numbers">
      <div className="co-num">
        <b>{v(o?.open)}</b>
        <span>{translate('tickets.coOpen')}</span>
      </div>
      <div className="co-num">
        <b>{v(o?.closedRecent)}</b>
        <span>{translate('tickets.coClosed30')}</span>
      </div>
      <div className="co-num" title={o ? translate('tickets.coResponseTitle', { answered: o.answered }) : undefined}>
        <b>{o ? durationText(o.avgFirstResponse) : '…'}</b>
        <span>{translate('tickets.coResponse')}</span>
      </div>
      <div className="co-num" title={o?.lastMoodReason ? translate('tickets.coMoodReason', { reason: o.lastMoodReason }) : translate('tickets.coMoodTitle')}>
        <b>
          {!o ? '…' : mood ? (
            o.lastMoodTicket ? (
              <button type="button" className={`pill ${mood.tone}`} onClick={() => openTicket(o.lastMoodTicket!)}>
                {translate(mood.key)}
              </button>
            ) : (
              <span className={`pill ${mood.tone}`}>{translate(mood.key)}</span>
            )
          ) : (
            '—'
          )}
          {o && anyMood && <small> · {translate('tickets.coMoodCounts', counts)}</small>}
        </b>
        <span>{translate('tickets.coMood')}</span>
      </div>
    </div>
  );
}

function Domains({ c, onChanged }: { c: CompanyData; onChanged: () => void }) {
  const [text, setText] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const action = useAction();
  const add = () =>
    action.run(async () => {
      const joined = (await clients.companyAddDomain(c.id, text.trim())) as number;
      setText('');
      setNote(translate('tickets.coDomainAdded', { count: joined }));
      onChanged();
    });
  return (
    <section className="card co-domains">
      <h2>{translate('tickets.domains')}</h2>
      <div className="pills">
        {c.domains.length ? c.domains.map((d) => <span key={d} className="pill">{d}</span>) : <span className="empty-state">{translate('tickets.coNoDomains')}</span>}
      </div>
      <form
        className="row-actions"
        onSubmit={(e) => {
          e.preventDefault();
          if (text.trim()) void add();
        }}
      >
        <input
          aria-label={translate('tickets.coDomainPlaceholder')}
          placeholder={translate('tickets.coDomainPlaceholder')}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setNote(null);
          }}
        />
        <button type="submit" className="secondary" disabled={!text.trim() || action.busy}>
          {action.busy ? translate('tickets.wait') : translate('tickets.coAddDomain')}
        </button>
      </form>
      {note && <p className="ok-note" role="status">{note}</p>}
      {action.error && <div className="err" role="alert">{action.error}</div>}
      <small>{translate('tickets.coDomainHint')}</small>
    </section>
  );
}

function Notes({ c, onChanged }: { c: CompanyData; onChanged: () => void }) {
  const [text, setText] = useState(c.notes ?? '');
  const [saved, setSaved] = useState(false);
  const action = useAction();
  useEffect(() => setText(c.notes ?? ''), [c.notes]);
  const changed = text !== (c.notes ?? '');
  return (
    <section className="card co-notes">
      <h2>{translate('tickets.coNotes')}</h2>
      <textarea
        rows={4}
        aria-label={translate('tickets.coNotes')}
        placeholder={translate('tickets.coNotesPlaceholder')}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setSaved(false);
        }}
      />
      <div className="row-actions">
        <button type="button" className="secondary" disabled={!changed || action.busy} onClick={() => void action.run(() => clients.companyUpdate(c.id, { notes: text })).then((ok) => { if (ok) { setSaved(true); onChanged(); } })}>
          {translate('tickets.coSaveNotes')}
        </button>
        {saved && !changed && <span className="ok-note">{translate('common.saved')}</span>}
      </div>
      {action.error && <div className="err" role="alert">{action.error}</div>}
      <small>{translate('tickets.coNotesShared')}</small>
    </section>
  );
}

function MoveIn({ company, candidates, onChanged }: { company: number; candidates: ContactRow[]; onChanged: () => void }) {
  const [pick, setPick] = useState('');
  const action = useAction();
  return (
    <div className="card co-movein">
      <p>{translate('tickets.moveInHint')}</p>
      <div className="row-actions">
        <select aria-label={translate('tickets.pickPerson')} value={pick} onChange={(e) => setPick(e.target.value)}>
          <option value="">{translate('tickets.pickPerson')}</option>
          {candidates.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name ? `${p.name} · ` : ''}
              {p.email}
              {p.companyName ? ` (${p.companyName})` : translate('tickets.noCompanyParen')}
            </option>
          ))}
        </select>
        <button type="button" className="secondary" disabled={!pick || action.busy} onClick={() => void action.run(() => clients.contactSetCompany(Number(pick), company)).then((ok) => { if (ok) { setPick(''); onChanged(); } })}>
          {translate('tickets.join')}
        </button>
      </div>
      {action.error && <div className="err" role="alert">{action.error}</div>}
    </div>
  );
}

function CompanyTickets({ tickets, openTicket }: { tickets: TicketRow[]; openTicket: (id: number) => void }) {
  const [status, setStatus] = useState<StatusFilter>('');
  const [priority, setPriority] = useState<number | null>(null);
  const shown = useMemo(() => companyTickets(tickets, status, priority), [tickets, status, priority]);
  return (
    <section className="co-section co-tickets">
      <h2>
        {translate('tickets.title')} · {tickets.length}
      </h2>
      <div className="co-filter">
        <select aria-label={translate('tickets.coAllStatuses')} value={status} onChange={(e) => setStatus(e.target.value as StatusFilter)}>
          <option value="">{translate('tickets.coAllStatuses')}</option>
          <option value="active">{translate('tickets.coActive')}</option>
          {['new', 'open', 'waiting', 'closed'].map((s) => (
            <option key={s} value={s}>
              {statusName(s)}
            </option>
          ))}
        </select>
        <select aria-label={translate('tickets.coAllPriorities')} value={priority ?? ''} onChange={(e) => setPriority(e.target.value === '' ? null : Number(e.target.value))}>
          <option value="">{translate('tickets.coAllPriorities')}</option>
          {[1, 2, 3, 4, 5, 0].map((p) => (
            <option key={p} value={p}>
              {levelName(p)}
            </option>
          ))}
        </select>
      </div>
      {tickets.length === 0 ? (
        <p className="empty-state">{translate('tickets.noCompanyTickets')}</p>
      ) : shown.length === 0 ? (
        <p className="empty-state">{translate('tickets.coNoFiltered')}</p>
      ) : (
        <div className="co-ticket-list">
          {shown.map((t) => (
            <TicketLine key={t.id} t={t} onOpen={openTicket} />
          ))}
        </div>
      )}
    </section>
  );
}

function RecentMail({ overview, openTicket }: { overview: ReturnType<typeof useDataLoader<Overview>>; openTicket: (id: number) => void }) {
  const rows = overview.data?.recent;
  const now = Date.now();
  return (
    <section className="co-section co-mail">
      <h2>{translate('tickets.coRecentMail')}</h2>
      {!rows ? (
        <p className="empty-state">…</p>
      ) : rows.length === 0 ? (
        <p className="empty-state">{translate('tickets.coNoMail')}</p>
      ) : (
        rows.map((m) => {
          const ours = m.direction === 'from_us';
          const body = (
            <>
              <span className="meta" title={dateTime(m.date, now)}>
                {pastRelativeTime(m.date, now)}
              </span>
              <span className="co-mail-who">{ours ? translate('tickets.coFromUs') : <b>{m.fromName || m.fromAddr}</b>}</span>
              <span className="co-mail-subject"> · {m.subject || translate('shell.noSubject')}</span>
              {m.ticketId && <span className="meta">#{m.ticketId}</span>}
            </>
          );
          return m.ticketId ? (
            <button key={m.id} type="button" className="co-mail-row" onClick={() => openTicket(m.ticketId!)}>
              {body}
            </button>
          ) : (
            <div key={m.id} className="co-mail-row">
              {body}
            </div>
          );
        })
      )}
    </section>
  );
}

interface ProfileFields {
  name: string;
  domains: string;
  phone: string;
  taxId: string;
  address: string;
  website: string;
  defaultPriority: number | null;
  sla: SlaFields;
}

const profileOf = (c: CompanyData): ProfileFields => ({
  name: c.name,
  domains: c.domains.join(', '),
  phone: c.phone ?? '',
  taxId: c.taxId ?? '',
  address: c.address ?? '',
  website: c.website ?? '',
  defaultPriority: c.defaultPriority ?? null,
  sla: slaFields(c.sla),
});

function Profile({ c, onChanged }: { c: CompanyData; onChanged: () => void }) {
  const storedKey = JSON.stringify(profileOf(c));
  const [f, setF] = useState<ProfileFields>(() => profileOf(c));
  const [saved, setSaved] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const action = useAction();
  useEffect(() => setF(JSON.parse(storedKey) as ProfileFields), [storedKey]);
  const edit = (patch: Partial<ProfileFields>) => {
    setSaved(false);
    setProblem(null);
    setF((old) => ({ ...old, ...patch }));
  };
  const save = () => {
    const name = f.name.trim();
    if (!name) return setProblem(translate('tickets.nameEmpty'));
    const sla = parseSla(f.sla);
    if ('error' in sla) return setProblem(sla.error);
    const patch = {
      name,
      domains: parseDomains(f.domains),
      phone: f.phone.trim(),
      address: f.address.trim(),
      taxId: f.taxId.trim(),
      website: f.website.trim(),
      defaultPriority: f.defaultPriority,
      sla: sla.sla,
    };
    void action.run(() => clients.companyUpdate(c.id, patch)).then((ok) => {
      if (ok) {
        setSaved(true);
        onChanged();
      }
    });
  };
  const text = (key: keyof ProfileFields, label: string, extra?: { hint?: string; placeholder?: string }) => (
    <label>
      <span>{translate(label)}</span>
      <input name={key} value={f[key] as string} placeholder={extra?.placeholder ? translate(extra.placeholder) : undefined} onChange={(e) => edit({ [key]: e.target.value })} />
      {extra?.hint && <small>{translate(extra.hint)}</small>}
    </label>
  );
  return (
    <section className="card co-profile">
      <h2>{translate('tickets.companyProfile')}</h2>
      <div className="form-grid">
        {text('name', 'common.name')}
        {text('domains', 'tickets.domains', { hint: 'tickets.domainsHint', placeholder: 'tickets.domainsPlaceholder' })}
        {text('phone', 'tickets.phone')}
        {text('taxId', 'tickets.taxId')}
        {text('address', 'tickets.address')}
        {text('website', 'tickets.website')}
        <label>
          <span>{translate('tickets.companyPrio')}</span>
          <select value={f.defaultPriority ?? ''} onChange={(e) => edit({ defaultPriority: e.target.value ? Number(e.target.value) : null })}>
            <option value="">{translate('tickets.companyPrioNone')}</option>
            {[1, 2, 3, 4, 5].map((p) => (
              <option key={p} value={p}>
                {p} · {levelName(p)}
              </option>
            ))}
          </select>
          <small>{translate('tickets.companyPrioHint')}</small>
        </label>
      </div>
      <p className="co-prec">
        <b>{translate('tickets.precTitle')}</b> {translate('tickets.precOrder')} <b>{translate('tickets.precRule')}</b> &gt; <b>{translate('tickets.precContact')}</b> &gt; <b>{translate('tickets.precCompany')}</b>. {translate('tickets.precRest')}
      </p>
      <h3>{translate('tickets.slaTitle')}</h3>
      <div className="form-grid sla">
        {kSlaLevels.map((level) => (
          <label key={level}>
            <span>{levelName(Number(level))}</span>
            <input
              type="text"
              inputMode="numeric"
              name={`sla${level}`}
              placeholder={translate('tickets.slaPlaceholder')}
              value={f.sla[level]}
              onChange={(e) => edit({ sla: { ...f.sla, [level]: e.target.value } })}
            />
          </label>
        ))}
      </div>
      <small>{translate('tickets.slaHint')}</small>
      {problem && <div className="err" role="alert">{problem}</div>}
      {action.error && <div className="err" role="alert">{action.error}</div>}
      <div className="row-actions">
        <button type="button" className="primary save-profile" disabled={action.busy} onClick={save}>
          {action.busy ? translate('tickets.savingNow') : translate('tickets.saveProfile')}
        </button>
        {saved && <span className="ok-note">{translate('common.saved')}</span>}
      </div>
    </section>
  );
}

function MergePick({ c, companies, onAsk }: { c: CompanyData; companies: CompanyRow[]; onAsk: (other: number) => void }) {
  const [pick, setPick] = useState('');
  const others = companies.filter((o) => o.id !== c.id);
  return (
    <>
      <p>{translate('tickets.mergeCompanyHint')}</p>
      <div className="row-actions">
        <select aria-label={translate('tickets.pickAbsorb')} value={pick} onChange={(e) => setPick(e.target.value)}>
          <option value="">{translate('tickets.pickAbsorb')}</option>
          {others.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="secondary"
          disabled={!pick}
          onClick={() => onAsk(Number(pick))}
        >
          {translate('tickets.mergeCompaniesDots')}
        </button>
      </div>
    </>
  );
}

function MergeConfirm({ c, other, onChanged, onClose }: { c: CompanyData; other: CompanyRow | undefined; onChanged: (select?: { company: number } | null) => void; onClose: () => void }) {
  if (!other) return null;
  return (
    <ConfirmDialog
      title={translate('tickets.mergeCompaniesTitle')}
      confirmLabel={translate('tickets.mergeCompaniesBtn')}
      danger
      onConfirm={async () => {
        await clients.companiesMerge(c.id, other.id);
        onChanged({ company: c.id });
      }}
      onClose={onClose}
    >
      <p>
        <Bold text={translate('tickets.mergeCompaniesBody', { other: '\u0001', contacts: translatePlural('tickets.contactsN', other.contactCount), tickets: translatePlural('common.tickets', other.totalTickets), name: '\u0002' })} parts={{ '\u0001': other.name, '\u0002': c.name }} />
      </p>
      <p>{translate('tickets.mergeCompaniesNote', { name: c.name, other: other.name })}</p>
    </ConfirmDialog>
  );
}

