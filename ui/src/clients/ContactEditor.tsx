// One contact as a card: its head toggles the editor with the fields, the default priority, VIP,
// ignoring, the company moves and merging with another contact.
import { useEffect, useState } from 'react';
import { clients } from '../api';
import { translate } from '../i18n';
import { relativeTime } from '../i18n/format';
import { ConfirmDialog } from '../shell/ConfirmDialog';
import { useAction } from './common';
import { contactLabel, levelName, type CompanyRow, type ContactRow } from './logic';

interface Props {
  contact: ContactRow;
  companies: CompanyRow[];
  contacts: ContactRow[];
  expanded?: boolean;
  onChanged: (select?: { company: number } | null) => void;
  showCompany?: (id: number) => void;
}

interface Fields {
  name: string;
  role: string;
  phone: string;
  notes: string;
  defaultPriority: number | null;
  vip: boolean;
}

const fieldsOf = (c: ContactRow): Fields => ({
  name: c.name ?? '',
  role: c.role ?? '',
  phone: c.phone ?? '',
  notes: c.notes ?? '',
  defaultPriority: c.defaultPriority ?? null,
  vip: !!c.vip,
});

export function ContactEditor({ contact: c, companies, contacts, expanded = false, onChanged, showCompany }: Props) {
  const [open, setOpen] = useState(expanded);
  const [f, setF] = useState<Fields>(() => fieldsOf(c));
  const [saved, setSaved] = useState(false);
  const [moveTo, setMoveTo] = useState('');
  const [mergeWith, setMergeWith] = useState('');
  const [merging, setMerging] = useState(false);
  const action = useAction();
  const stored = fieldsOf(c);
  const storedKey = JSON.stringify(stored);
  useEffect(() => setF(JSON.parse(storedKey) as Fields), [storedKey]);
  useEffect(() => setOpen(expanded), [expanded, c.id]);

  const edit = (patch: Partial<Fields>) => {
    setSaved(false);
    setF((old) => ({ ...old, ...patch }));
  };
  const changed = JSON.stringify(f) !== storedKey;
  const label = contactLabel(c);
  const others = companies.filter((co) => co.id !== c.companyId);
  const otherContacts = contacts.filter((o) => o.id !== c.id);
  const mergeTarget = otherContacts.find((o) => String(o.id) === mergeWith);

  const save = () =>
    action
      .run(() => clients.contactUpdate(c.id, { name: f.name.trim(), role: f.role.trim(), phone: f.phone.trim(), notes: f.notes, defaultPriority: f.defaultPriority, vip: f.vip }))
      .then((ok) => {
        if (ok) {
          setSaved(true);
          onChanged();
        }
      });
  const setIgnored = (ignored: boolean) => action.run(() => clients.contactUpdate(c.id, { ignored })).then((ok) => ok && onChanged());
  const setCompany = (companyId: number | null) => action.run(() => clients.contactSetCompany(c.id, companyId)).then((ok) => ok && onChanged());
  const fromDomain = () =>
    action
      .run(async () => {
        const made = (await clients.companyFromContactDomain(c.id)) as { id: number };
        onChanged({ company: made.id });
      });

  return (
    <div className={open ? 'contact open' : 'contact'} data-contact={c.id}>
      <button type="button" className="contact-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="contact-title">
          <b>{label}</b>
          {c.vip && <span className="pill tone-violet">VIP</span>}
          {c.ignored && (
            <span className="pill ignorerow on" title={translate('tickets.ignoredTitle')}>
              {translate('tickets.ignored')}
            </span>
          )}
          {c.role && <span className="meta">{c.role}</span>}
          <small className="contact-sub">
            {c.email}
            {c.companyName ? ` · ${c.companyName}` : ''}
          </small>
        </span>
        <span className={c.openTickets > 0 ? 'pill tone-p3' : 'pill'}>{translate('tickets.openShort', { open: c.openTickets, total: c.totalTickets })}</span>
        <span className="meta">{c.lastContactAt ? relativeTime(c.lastContactAt) : '—'}</span>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span>
      </button>
      {open && (
        <div className="contact-body">
          <div className="form-grid">
            <label>
              <span>{translate('tickets.fullName')}</span>
              <input value={f.name} onChange={(e) => edit({ name: e.target.value })} />
            </label>
            <label>
              <span>{translate('tickets.jobTitle')}</span>
              <input value={f.role} onChange={(e) => edit({ role: e.target.value })} />
            </label>
            <label>
              <span>{translate('tickets.phone')}</span>
              <input value={f.phone} onChange={(e) => edit({ phone: e.target.value })} />
            </label>
            <label>
              <span>{translate('tickets.email')}</span>
              <input value={c.email} readOnly />
              <small>{translate('tickets.emailHint')}</small>
            </label>
            <label className="wide">
              <span>{translate('tickets.notes')}</span>
              <textarea rows={3} value={f.notes} onChange={(e) => edit({ notes: e.target.value })} />
            </label>
            <label>
              <span>{translate('tickets.contactPrio')}</span>
              <select value={f.defaultPriority ?? ''} onChange={(e) => edit({ defaultPriority: e.target.value ? Number(e.target.value) : null })}>
                <option value="">{translate('tickets.contactPrioNone')}</option>
                {[1, 2, 3, 4, 5].map((p) => (
                  <option key={p} value={p}>
                    {p} · {levelName(p)}
                  </option>
                ))}
              </select>
              <small>{translate('tickets.contactPrioHint')}</small>
            </label>
            <label className="switch">
              <span>VIP</span>
              <input type="checkbox" aria-label={translate('tickets.vipContact')} checked={f.vip} onChange={(e) => edit({ vip: e.target.checked })} />
              <span>{f.vip ? translate('common.yes') : translate('common.no')}</span>
            </label>
            <label className="switch">
              <span>{translate('tickets.ignoreField')}</span>
              <input type="checkbox" aria-label={translate('tickets.ignoreContactLabel')} checked={!!c.ignored} disabled={action.busy} onChange={(e) => void setIgnored(e.target.checked)} />
              <span>{c.ignored ? translate('tickets.ignoredYes') : translate('common.no')}</span>
              <small>{translate('tickets.ignoreHint')}</small>
            </label>
          </div>
          <div className="row-actions">
            <button type="button" className="primary" disabled={!changed || action.busy} onClick={() => void save()}>
              {action.busy ? translate('tickets.wait') : translate('tickets.saveContact')}
            </button>
            {saved && !changed && <span className="ok-note">{translate('common.saved')}</span>}
          </div>
          <h4>{translate('tickets.contactCompany')}</h4>
          <div className="row-actions">
            <select aria-label={translate('tickets.moveToCompany')} value={moveTo} onChange={(e) => setMoveTo(e.target.value)}>
              <option value="">{translate('tickets.moveToCompany')}</option>
              {others.map((co) => (
                <option key={co.id} value={co.id}>
                  {co.name}
                </option>
              ))}
            </select>
            <button type="button" className="secondary" disabled={!moveTo || action.busy} onClick={() => void setCompany(Number(moveTo))}>
              {translate('tickets.move')}
            </button>
            {c.companyId !== null ? (
              <button type="button" className="secondary" disabled={action.busy} onClick={() => void setCompany(null)}>
                {translate('tickets.detach')}
              </button>
            ) : (
              c.domain && (
                <button type="button" className="secondary from-domain" title={translate('tickets.fromDomainTitle')} disabled={action.busy} onClick={() => void fromDomain()}>
                  {translate('tickets.fromDomain', { domain: c.domain })}
                </button>
              )
            )}
            {showCompany && c.companyId !== null && (
              <button type="button" className="link" onClick={() => showCompany(c.companyId!)}>
                {translate('tickets.showCompany')}
              </button>
            )}
          </div>
          <h4>{translate('tickets.mergeContacts')}</h4>
          <div className="row-actions">
            <select aria-label={translate('tickets.mergeWithPick')} value={mergeWith} onChange={(e) => setMergeWith(e.target.value)}>
              <option value="">{translate('tickets.mergeWithPick')}</option>
              {otherContacts.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name ? `${o.name} · ` : ''}
                  {o.email}
                </option>
              ))}
            </select>
            <button type="button" className="secondary" disabled={!mergeTarget || action.busy} onClick={() => setMerging(true)}>
              {translate('tickets.mergeDots')}
            </button>
          </div>
          {action.error && (
            <div className="err" role="alert">
              {action.error}
            </div>
          )}
        </div>
      )}
      {merging && mergeTarget && (
        <ConfirmDialog
          title={translate('tickets.mergeContactsTitle')}
          confirmLabel={translate('tickets.mergeContactsBtn')}
          danger
          onConfirm={async () => {
            await clients.contactsMerge(c.id, mergeTarget.id);
            setMergeWith('');
            onChanged();
          }}
          onClose={() => setMerging(false)}
        >
          <p>{translate('tickets.mergeContactsBody', { other: contactLabel(mergeTarget), name: label })}</p>
          <div className="warnbox">{translate('tickets.mergeContactsWarn', { email: mergeTarget.email, keep: c.email })}</div>
        </ConfirmDialog>
      )}
    </div>
  );
}
