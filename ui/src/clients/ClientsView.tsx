// The Clients view: the searchable companies list with the contacts that belong to no company,
// and the chosen company's detail or the chosen contact's editor.
import { useCallback, useEffect, useState } from 'react';
import { clients } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { useApp } from '../frame/AppContext';
import { translate, translatePlural } from '../i18n';
import { relativeTime } from '../i18n/format';
import { CompanyDetail } from './CompanyDetail';
import { ContactEditor } from './ContactEditor';
import { Failure, useDebounced } from './common';
import { NewCompanyDialog, VipImportDialog } from './Dialogs';
import { contactLabel, type CompanyRow, type ContactRow } from './logic';
import './clients.css';

type Selection = { company: number } | { contact: number } | null;

const kSearchDelayMs = 250;
const asList = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function ClientsView() {
  const app = useApp();
  const [search, setSearch] = useState('');
  const query = useDebounced(search.trim(), kSearchDelayMs);
  const companies = useDataLoader(() => clients.companiesList(query) as Promise<CompanyRow[]>, [query]);
  const allCompanies = useDataLoader(() => clients.companiesList('') as Promise<CompanyRow[]>, []);
  const contacts = useDataLoader(() => clients.contactsList(undefined, query) as Promise<ContactRow[]>, [query]);
  const allContacts = useDataLoader(() => clients.contactsList(undefined, '') as Promise<ContactRow[]>, []);
  const [selection, setSelection] = useState<Selection>(null);
  const [dialog, setDialog] = useState<'new' | 'vip' | null>(null);
  const [tick, setTick] = useState(0);

  const focus = app.contactFocus;
  useEffect(() => {
    if (!focus) return;
    setSelection(focus.companyId ? { company: focus.companyId } : { contact: focus.contactId });
  }, [focus?.n]); // eslint-disable-line react-hooks/exhaustive-deps

  const changed = useCallback(
    (select?: { company: number } | null) => {
      companies.reload();
      allCompanies.reload();
      contacts.reload();
      allContacts.reload();
      setTick((t) => t + 1);
      if (select === null) setSelection(null);
      else if (select) setSelection(select);
    },
    [companies, allCompanies, contacts, allContacts],
  );

  const list = asList<CompanyRow>(companies.data);
  const orphans = asList<ContactRow>(contacts.data).filter((c) => c.companyId === null);
  const everyCompany = asList<CompanyRow>(allCompanies.data);
  const everyContact = asList<ContactRow>(allContacts.data);
  const now = Date.now();
  const chosenContact = selection && 'contact' in selection ? everyContact.find((c) => c.id === selection.contact) : undefined;
  const isOn = (s: Selection) => JSON.stringify(s) === JSON.stringify(selection);
  // Rows are buttons, so Enter chooses them as a click does.
  const rowKeys = (s: Selection) => ({ onClick: () => setSelection(s) });

  let column;
  if (companies.data === undefined) {
    column = companies.error ? <Failure text={translate('tickets.companiesFailed', { error: companies.error })} retry={companies.reload} /> : <p className="empty-state">{translate('common.loading')}</p>;
  } else {
    column = (
      <>
        {list.length === 0 ? (
          <p className="empty-state">{query ? translate('tickets.noMatch') : translate('tickets.companiesEmpty')}</p>
        ) : (
          list.map((co) => (
            <button key={co.id} type="button" className={isOn({ company: co.id }) ? 'item co-row on' : 'item co-row'} data-company={co.id} aria-current={isOn({ company: co.id }) || undefined} {...rowKeys({ company: co.id })}>
              <span className="co-row-head">
                <b>{co.name}</b>
                <span className="meta">{co.lastContactAt ? relativeTime(co.lastContactAt, now) : translate('tickets.noContact')}</span>
              </span>
              {co.domains.length > 0 && <small className="co-row-domains">{co.domains.join(', ')}</small>}
              <span className="pills">
                <span className={co.openTickets > 0 ? 'pill tone-p3' : 'pill'}>{translate('tickets.openCount', { count: co.openTickets })}</span>
                <span className="pill">{translate('tickets.totalCount', { count: co.totalTickets })}</span>
                <span className="pill">{translatePlural('tickets.peopleShort', co.contactCount)}</span>
              </span>
            </button>
          ))
        )}
        {orphans.length > 0 && (
          <>
            <h3 className="co-orphans">
              {translate('tickets.orphans')} · {orphans.length}
            </h3>
            {orphans.map((p) => (
              <button key={p.id} type="button" className={isOn({ contact: p.id }) ? 'item contact-row on' : 'item contact-row'} data-contact={p.id} {...rowKeys({ contact: p.id })}>
                <span className="co-row-head">
                  <b>{contactLabel(p)}</b>
                  <span className="meta">{p.lastContactAt ? relativeTime(p.lastContactAt, now) : translate('tickets.noContact')}</span>
                </span>
                {p.name && <small>{p.email}</small>}
                <span className="pills">
                  <span className={p.openTickets > 0 ? 'pill tone-p3' : 'pill'}>{translate('tickets.openCount', { count: p.openTickets })}</span>
                  <span className="pill">{translate('tickets.totalCount', { count: p.totalTickets })}</span>
                </span>
              </button>
            ))}
          </>
        )}
      </>
    );
  }

  let detail;
  if (!selection) detail = <p className="empty-state">{translate('tickets.pickClient')}</p>;
  else if ('company' in selection)
    detail = <CompanyDetail id={selection.company} tick={tick} companies={everyCompany} contacts={everyContact} accounts={app.accounts} onChanged={changed} openTicket={app.openTicket} />;
  else if (chosenContact)
    detail = (
      <div className="contact-detail">
        <h1>{contactLabel(chosenContact)}</h1>
        <p className="hint">{translate('tickets.orphanHint')}</p>
        <ContactEditor contact={chosenContact} companies={everyCompany} contacts={everyContact} expanded onChanged={changed} showCompany={(id) => setSelection({ company: id })} />
      </div>
    );
  else detail = allContacts.data === undefined ? <p className="empty-state">{translate('common.loading')}</p> : <p className="empty-state">{translate('tickets.pickClient')}</p>;

  return (
    <section className="view clients" data-view="klienci" aria-label={translate('shell.navClients')}>
      <div className="clients-list">
        <div className="list-head">
          <h1>
            {translate('tickets.companies')} · {list.length}
          </h1>
          <div className="row-actions">
            <button type="button" className="secondary" title={translate('tickets.importVipTitle')} onClick={() => setDialog('vip')}>
              {translate('tickets.importVipDots')}
            </button>
            <button type="button" className="primary new-company" onClick={() => setDialog('new')}>
              {translate('tickets.newCompany')}
            </button>
          </div>
          <input type="search" className="search" aria-label={translate('tickets.clientsSearch')} placeholder={translate('tickets.clientsSearch')} value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        <div className="list-body">{column}</div>
      </div>
      <div className="clients-detail">{detail}</div>
      {dialog === 'new' && <NewCompanyDialog onClose={() => setDialog(null)} onCreated={(id) => changed({ company: id })} />}
      {dialog === 'vip' && <VipImportDialog onClose={() => setDialog(null)} onDone={() => changed()} />}
    </section>
  );
}
