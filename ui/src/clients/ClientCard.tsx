// The client card of a ticket's customer: the company or the person, how to reach them, their
// notes and people, and their other tickets. Beside a wide ticket detail it stands at the side
// and collapses to an icon (kept per machine, followed by every open detail); above a narrow one
// it is a bar that opens on click.
import { useEffect, useRef, useState } from 'react';
import { clients, core } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { emitWindow, useWindowEvent } from '../api/windowEvents';
import { useApp } from '../frame/AppContext';
import { translate } from '../i18n';
import { clientCardCollapsed, setClientCardCollapsed } from '../prefs';
import { InitialsAvatar } from '../shared';
import { cardHead, cardPeople, loadClientCard, noteFolds, openCount, otherTickets, type ClientCardData, type ClientCardInput } from './clientCard';
import { TicketLine } from './common';
import { contactLabel } from './logic';
import './clients.css';

export interface CardActions {
  openTicket: (id: number) => void;
  openCompany: (companyId: number, contactId: number | null) => void;
  openContact: (contactId: number, companyId: number | null) => void;
  openPerson: (email: string, name: string) => void;
}

const kApi = {
  companyGet: (id: number) => clients.companyGet(id),
  contactsList: (companyId: number | undefined, query: string) => clients.contactsList(companyId, query),
  ticketsList: (filter: Record<string, unknown>) => core.ticketsList(filter),
};

export function useCollapsedCard(): [boolean, (v: boolean) => void] {
  const [collapsed, setCollapsed] = useState(clientCardCollapsed);
  useWindowEvent('client-card-collapsed', () => setCollapsed(clientCardCollapsed()));
  return [collapsed, (v) => setClientCardCollapsed(v)];
}

export function ClientCard({ input, form, onOpenTicket }: { input: ClientCardInput; form: 'side' | 'bar'; onOpenTicket: (id: number) => void }) {
  const app = useApp();
  const loaded = useDataLoader(() => loadClientCard(input, kApi), [input.ticketId, input.companyId, input.contactId, input.clientEmail]);
  const [collapsed, setCollapsed] = useCollapsedCard();
  const [barOpen, setBarOpen] = useState(false);
  const toggled = useRef(false);
  const box = useRef<HTMLElement>(null);
  // After a toggle the focus goes to the button that undoes it.
  useEffect(() => {
    if (!toggled.current) return;
    toggled.current = false;
    box.current?.querySelector<HTMLElement>('[data-cc-toggle]')?.focus();
  }, [collapsed, barOpen]);

  const data = loaded.data;
  const head = cardHead(input, data);
  const counts = openCount(data?.tickets ?? []);
  const actions: CardActions = {
    openTicket: onOpenTicket,
    openCompany: (companyId, contactId) => app.openContact(contactId ?? 0, companyId),
    openContact: (contactId, companyId) => app.openContact(contactId, companyId ?? 0),
    openPerson: (email, name) => emitWindow('person-card', { email, name }),
  };
  const avatar = <InitialsAvatar name={head.title} address={input.clientEmail ?? ''} colorKey={head.colorKey} size="big" />;
  const vipMark = head.vip && <span className="pill tone-violet" title={translate('tickets.vipContact')}>VIP</span>;
  const body = loaded.error && !data ? (
    <div className="err" role="alert">
      {translate('tickets.directoryFailed', { error: loaded.error })}
    </div>
  ) : data ? (
    <ClientCardBody input={input} data={data} actions={actions} />
  ) : (
    <p className="hint">{translate('common.loading')}</p>
  );

  if (form === 'side' && collapsed)
    return (
      <aside className="clientcard cc-mini" ref={box}>
        <button
          type="button"
          className="cc-mini-btn"
          data-cc-toggle
          title={translate('tickets.ccExpand', { name: head.title })}
          aria-label={translate('tickets.ccExpand', { name: head.title })}
          onClick={() => ((toggled.current = true), setCollapsed(false))}
        >
          {avatar}
        </button>
        {vipMark}
        <span className="pill" title={translate('tickets.openOf', counts)}>
          {counts.open}
        </span>
      </aside>
    );

  const who = (
    <span className="cc-who">
      <b className="cc-title">
        {head.title} {vipMark}
      </b>
      <span className="cc-sub">{head.sub}</span>
    </span>
  );

  if (form === 'bar')
    return (
      <section className={`clientcard cc-bar${barOpen ? ' open' : ''}`} ref={box}>
        <button
          type="button"
          className="cc-head"
          data-cc-toggle
          aria-expanded={barOpen}
          title={translate(barOpen ? 'tickets.collapseCard' : 'tickets.expandCard')}
          onClick={() => ((toggled.current = true), setBarOpen(!barOpen))}
        >
          {avatar}
          {who}
          {!barOpen && <span className="pill">{translate('tickets.openShort', counts)}</span>}
        </button>
        {barOpen && <div className="cc-body">{body}</div>}
      </section>
    );

  return (
    <aside className="clientcard cc-side" ref={box}>
      <div className="cc-head">
        {avatar}
        {who}
        <button
          type="button"
          className="icon-btn"
          data-cc-toggle
          title={translate('tickets.ccCollapse')}
          aria-label={translate('tickets.ccCollapse')}
          onClick={() => ((toggled.current = true), setCollapsed(true))}
        >
          ›
        </button>
      </div>
      <div className="cc-body">{body}</div>
    </aside>
  );
}

function CardNote({ label, text }: { label: string | null; text: string }) {
  const [open, setOpen] = useState(false);
  const folds = noteFolds(text);
  return (
    <div className={`cc-note${folds && !open ? ' clamped' : ''}`}>
      {label && <span className="meta">{label}: </span>}
      <span className="cc-note-text">{text}</span>
      {folds && (
        <button type="button" className="link" onClick={() => setOpen(!open)}>
          {translate(open ? 'tickets.less' : 'common.more')}
        </button>
      )}
    </div>
  );
}

// The card's content for the loaded data (also rendered on its own by the tests).
export function ClientCardBody({ input, data, actions, now = Date.now() }: { input: ClientCardInput; data: ClientCardData; actions: CardActions; now?: number }) {
  const { company, contact, tickets } = data;
  const email = (input.clientEmail ?? '').trim();
  const name = (input.clientName ?? '').trim();
  const counts = openCount(tickets);
  const contactNotes = contact?.notes?.trim() ?? '';
  const companyNotes = company?.notes?.trim() ?? '';
  const people = company && (company.contacts ?? []).length > 1 ? cardPeople(company.contacts) : null;
  const others = otherTickets(tickets, input.ticketId);
  const line = (label: string, value: React.ReactNode) => (
    <div className="cc-line">
      <span className="meta">{label}</span> {value}
    </div>
  );
  return (
    <>
      {company &&
        line(
          translate('tickets.company'),
          <button type="button" className="link" title={translate('tickets.coOpenCompany')} onClick={() => actions.openCompany(company.id, contact?.id ?? null)}>
            {company.name}
          </button>,
        )}
      {email &&
        line(
          translate('tickets.contact'),
          <button type="button" className="link cc-person" title={translate('tickets.pcOpen', { name: name || email })} onClick={() => actions.openPerson(email, name)}>
            {email}
          </button>,
        )}
      {contact?.phone?.trim() && line(translate('tickets.phone'), contact.phone)}
      {company?.phone?.trim() && company.phone.trim() !== contact?.phone?.trim() && line(translate('tickets.company'), company.phone)}
      {company?.website?.trim() && line(translate('tickets.web'), company.website)}
      {line(translate('tickets.title'), translate('tickets.openOf', counts))}
      {(contactNotes || companyNotes) && (
        <div className="cc-notes">
          <div className="meta">{translate('tickets.notes')}</div>
          {contactNotes && <CardNote label={null} text={contactNotes} />}
          {companyNotes && <CardNote label={contactNotes ? translate('tickets.company') : null} text={companyNotes} />}
        </div>
      )}
      {people && (
        <div className="cc-people">
          <div className="meta">
            {translate('tickets.people')} · {company!.contacts.length}
          </div>
          {people.shown.map((c) => {
            const own = c.id === contact?.id;
            const text = `${contactLabel(c)}${c.role?.trim() ? ` · ${c.role.trim()}` : ''}`;
            return (
              <div key={c.id} className="cc-person-row" data-contact={c.id}>
                {own ? <b>{text}</b> : text} {c.vip && <span className="pill tone-violet">VIP</span>}
              </div>
            );
          })}
          {people.more > 0 && <div className="hint">{translate('tickets.andMore', { count: people.more })}</div>}
        </div>
      )}
      <div className="cc-recent">
        <div className="meta">{translate('tickets.recent')}</div>
        {others.shown.length === 0 ? (
          <p className="hint">{translate('tickets.onlyTicket')}</p>
        ) : (
          others.shown.map((t) => <TicketLine key={t.id} t={t} now={now} title={translate('tickets.openItem')} className="cc-ticket" onOpen={actions.openTicket} />)
        )}
        {others.older > 0 && <div className="hint">{translate('tickets.andOlder', { count: others.older })}</div>}
      </div>
      {input.contactId !== null && (
        <button type="button" className="secondary" onClick={() => actions.openContact(input.contactId!, company?.id ?? input.companyId)}>
          {translate('tickets.openInDirectory')}
        </button>
      )}
    </>
  );
}
