// The contact card: an overlay at the right side with one person's facts, recent conversations
// and attachments, and the quick actions. Any view opens it with the window event
// "quillmar:person-card" {email, name}; a newer request replaces the open card.
import { useCallback, useEffect, useRef, useState } from 'react';
import { core, person } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { emitWindow, useWindowEvent } from '../api/windowEvents';
import { useApp } from '../frame/AppContext';
import { translate } from '../i18n';
import { dateTime, formatSize, pastRelativeTime, relativeTime } from '../i18n/format';
import { MessageView } from '../mail';
import type { MessageRecord } from '../mail/types';
import { InitialsAvatar } from '../shared';
import { pushOverlay } from '../shell/shortcuts';
import { Failure, useAction } from './common';
import { composerAddress, personAddresses } from './logic';

interface CardMessage {
  id: number;
  date: number;
  direction: string;
  fromName: string | null;
  fromAddr: string | null;
  subject: string | null;
  ticketId: number | null;
}

export interface PersonCard {
  email: string;
  name: string | null;
  role: string | null;
  vip: boolean;
  muted: boolean;
  ignored: boolean;
  note: string | null;
  otherAddresses: string[];
  companyId: number | null;
  companyName: string | null;
  domain: string | null;
  freeMail: boolean;
  phone: string | null;
  received: number;
  sent: number;
  openTickets: number;
  totalTickets: number;
  lastContactAt: number | null;
  conversations: { last: CardMessage; count: number; accountEmail: string | null }[];
  attachments: { messageId: number; index: number; name: string; size: number; subject: string | null; date: number }[];
  attachmentMessages: number;
  contactId: number | null;
  inDirectory: boolean;
}

interface Request {
  email: string;
  name: string;
}

function readRequest(detail: unknown): Request | null {
  const d = detail as { email?: unknown; name?: unknown } | null;
  if (!d || typeof d.email !== 'string' || !d.email.trim()) return null;
  return { email: d.email.trim(), name: typeof d.name === 'string' ? d.name : '' };
}

// Mounted once by the frame. `onWrite` opens the composer with the address line given.
export function ContactCard({ onWrite }: { onWrite: (to: string) => void }) {
  const [request, setRequest] = useState<Request | null>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  useWindowEvent('person-card', (d) => {
    const r = readRequest(d);
    if (!r) return;
    if (!request) returnTo.current = document.activeElement as HTMLElement | null;
    setRequest(r);
  });
  const close = useCallback(() => {
    setRequest(null);
    const el = returnTo.current;
    returnTo.current = null;
    if (el && document.contains(el)) el.focus();
  }, []);
  if (!request) return null;
  return <Card key={request.email.toLowerCase()} request={request} onClose={close} onWrite={onWrite} />;
}

function Card({ request, onClose, onWrite }: { request: Request; onClose: () => void; onWrite: (to: string) => void }) {
  const app = useApp();
  const card = useDataLoader(() => person.get(request.email, request.name) as Promise<PersonCard>, [request.email, request.name]);
  const [preview, setPreview] = useState<number | null>(null);
  const previewRef = useRef(preview);
  previewRef.current = preview;
  const panel = useRef<HTMLDivElement>(null);
  const action = useAction();

  useEffect(() => {
    const release = pushOverlay();
    panel.current?.querySelector<HTMLElement>('.pc-close')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      if (previewRef.current !== null) setPreview(null);
      else onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
    };
  }, [onClose]);

  const p = card.data;
  const name = p?.name || request.name || request.email;
  const email = p?.email || request.email;
  const now = Date.now();
  const act = (fn: () => Promise<unknown>) => void action.run(fn).then(() => card.reload());

  return (
    <div className="pc-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="pcard" role="dialog" aria-modal="true" aria-label={name} ref={panel}>
        <div className="pc-head">
          <InitialsAvatar name={name} address={email} size="big" />
          <div className="pc-who">
            <b className="pc-name">{name}</b>
            <span className="pc-email">{email}</span>
            <span className="pills">
              {p?.vip && <span className="pill tone-violet">VIP</span>}
              {p?.muted && (
                <span className="pill" title={translate('tickets.pcMutedTitle')}>
                  {translate('tickets.pcMuted')}
                </span>
              )}
              {p?.ignored && <span className="pill">{translate('tickets.ignored')}</span>}
              {p?.role && <span className="pill">{p.role}</span>}
            </span>
          </div>
          <button type="button" className="icon-btn pc-close" aria-label={translate('tickets.pcClose')} title={translate('tickets.pcClose')} onClick={onClose}>
            ×
          </button>
        </div>
        {card.error && !p && <Failure text={translate('tickets.pcFailed', { error: card.error })} retry={card.reload} />}
        {!p && !card.error && <p className="empty-state">{translate('common.loading')}</p>}
        {p && (
          <>
            <div className="pc-actions">
              <button
                type="button"
                className="primary"
                title={translate('tickets.pcWriteTitle')}
                onClick={() => {
                  onWrite(composerAddress(p.name || request.name, email));
                  onClose();
                }}
              >
                {translate('tickets.pcWrite')}
              </button>
              <button
                type="button"
                className="secondary"
                title={translate('tickets.pcSearchTitle')}
                onClick={() => {
                  app.mailSearch(email);
                  onClose();
                }}
              >
                {translate('tickets.pcSearch')}
              </button>
              <button type="button" className="secondary pc-vip" title={p.vip ? translate('tickets.pcVipRemove') : translate('tickets.pcVipAddTitle')} disabled={action.busy} onClick={() => act(() => person.setVip(email, p.name || request.name, !p.vip))}>
                {p.vip ? translate('tickets.pcVipRemove') : translate('tickets.pcVipAdd')}
              </button>
              <button type="button" className="secondary pc-mute" title={translate('tickets.pcMuteTitle')} disabled={action.busy} onClick={() => act(() => person.setMuted(email, !p.muted))}>
                {p.muted ? translate('tickets.pcUnmute') : translate('tickets.pcMute')}
              </button>
            </div>
            {action.error && <div className="err" role="alert">{action.error}</div>}
            <Facts p={p} email={email} now={now} openCompany={(id) => { app.openContact(p.contactId ?? 0, id); onClose(); }} />
            <PrivateNote p={p} email={email} reload={card.reload} />
            <section className="pc-section">
              <h3>{translate('tickets.pcConversations')}</h3>
              {p.conversations.length === 0 && <p className="empty-state">{translate('tickets.pcNoConversations')}</p>}
              {p.conversations.map((c) => {
                const m = c.last;
                const title = [translate(m.ticketId ? 'tickets.openItem' : 'tickets.pcShowMessage'), dateTime(m.date, now), c.accountEmail].filter(Boolean).join(' · ');
                return (
                  <button
                    key={m.id}
                    type="button"
                    className="pc-row"
                    title={title}
                    onClick={() => {
                      if (m.ticketId) {
                        app.openTicket(m.ticketId);
                        onClose();
                      } else setPreview(m.id);
                    }}
                  >
                    <span className="meta">{pastRelativeTime(m.date, now)}</span>
                    <span className="pc-row-text">
                      {m.direction === 'from_us' ? translate('tickets.coFromUs') : m.fromName || m.fromAddr} · {m.subject || translate('shell.noSubject')}
                    </span>
                    {c.count > 1 && (
                      <span className="pill" title={translate('tickets.pcInThread')}>
                        {c.count}
                      </span>
                    )}
                    {m.ticketId && <span className="meta">#{m.ticketId}</span>}
                  </button>
                );
              })}
            </section>
            <section className="pc-section">
              <h3>{translate('tickets.pcAttachments')}</h3>
              {p.attachments.length === 0 && <p className="empty-state">{translate('tickets.pcNoAttachments')}</p>}
              {p.attachments.map((a) => (
                <button key={`${a.messageId}:${a.index}`} type="button" className="pc-row" title={a.subject ?? undefined} onClick={() => setPreview(a.messageId)}>
                  <span aria-hidden="true">📎</span>
                  <span className="pc-row-text">{a.name}</span>
                  <span className="meta">{formatSize(a.size)}</span>
                  <span className="meta">{pastRelativeTime(a.date, now)}</span>
                </button>
              ))}
              {p.attachmentMessages > 0 && (
                <button
                  type="button"
                  className="link"
                  title={translate('tickets.pcAllAttachmentsTitle')}
                  onClick={() => {
                    emitWindow('gallery', { kind: 'person', address: email });
                    onClose();
                  }}
                >
                  {translate('tickets.pcAllAttachments')}
                </button>
              )}
            </section>
            {p.contactId !== null && p.inDirectory && (
              <button
                type="button"
                className="secondary"
                onClick={() => {
                  app.openContact(p.contactId!, p.companyId ?? 0);
                  onClose();
                }}
              >
                {translate('tickets.openInDirectory')}
              </button>
            )}
          </>
        )}
      </div>
      {preview !== null && <MessagePreview id={preview} onClose={() => setPreview(null)} />}
    </div>
  );
}

function Facts({ p, email, now, openCompany }: { p: PersonCard; email: string; now: number; openCompany: (id: number) => void }) {
  const addresses = personAddresses(email, p.otherAddresses);
  return (
    <div className="pc-facts">
      <div>
        <span className="meta">{translate(addresses.length > 1 ? 'tickets.pcAddresses' : 'tickets.pcAddress')}</span> <span className="pc-addresses">{addresses.join(', ')}</span>
      </div>
      {p.companyId !== null && p.companyName ? (
        <div>
          <button type="button" className="link pc-company" onClick={() => openCompany(p.companyId!)}>
            {p.companyName}
          </button>
        </div>
      ) : (
        p.domain && (
          <div>
            <span className="meta">{translate('tickets.pcDomain')}</span> {p.domain}
            {p.freeMail && ` · ${translate('tickets.pcPrivateMail')}`}
          </div>
        )
      )}
      {p.phone && <div>{p.phone}</div>}
      <div className="pc-stats">
        <div>
          <b>{p.received}</b>
          <span>{translate('tickets.pcReceived')}</span>
        </div>
        <div>
          <b>{p.sent}</b>
          <span>{translate('tickets.pcSent')}</span>
        </div>
        <div title={translate('tickets.openOf', { open: p.openTickets, total: p.totalTickets })}>
          <b>
            {p.openTickets}/{p.totalTickets}
          </b>
          <span>{translate('tickets.title')}</span>
        </div>
        <div>
          <b>{p.lastContactAt ? relativeTime(p.lastContactAt, now) : '—'}</b>
          <span>{translate('tickets.pcLast')}</span>
        </div>
      </div>
    </div>
  );
}

function PrivateNote({ p, email, reload }: { p: PersonCard; email: string; reload: () => void }) {
  const [text, setText] = useState(p.note ?? '');
  const [saved, setSaved] = useState(false);
  const stored = (p.note ?? '').trim();
  const action = useAction();
  useEffect(() => setText(p.note ?? ''), [p.note]);
  const dirty = text.trim() !== stored;
  const save = () => {
    if (!dirty || action.busy) return;
    void action.run(() => person.setNote(email, text.trim())).then((ok) => {
      if (ok) {
        setSaved(true);
        reload();
      }
    });
  };
  return (
    <section className="pc-section pc-note">
      <h3>{translate('tickets.pcNote')}</h3>
      <textarea
        rows={3}
        aria-label={translate('tickets.pcNote')}
        placeholder={translate('tickets.pcNotePlaceholder')}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setSaved(false);
        }}
        onBlur={save}
      />
      <small>{translate('tickets.pcNoteHint')}</small>
      <div className="row-actions">
        <button type="button" className="secondary" disabled={!dirty || action.busy} onClick={save}>
          {translate('tickets.pcNoteSave')}
        </button>
        {saved && !dirty && <span className="ok-note">{translate('common.saved')}</span>}
      </div>
      {action.error && <div className="err" role="alert">{action.error}</div>}
    </section>
  );
}

function MessagePreview({ id, onClose }: { id: number; onClose: () => void }) {
  const message = useDataLoader(() => core.messageGet(id) as Promise<MessageRecord>, [id]);
  return (
    <div className="dlg-overlay pc-preview" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dlg wide" role="dialog" aria-modal="true" aria-label={message.data?.subject ?? translate('tickets.pcShowMessage')}>
        {message.error && !message.data && <Failure text={message.error} retry={message.reload} />}
        {!message.data && !message.error && <p className="empty-state">{translate('common.loading')}</p>}
        {message.data && <MessageView message={message.data} reload={message.reload} />}
        <div className="dlg-foot">
          <button type="button" className="secondary" onClick={onClose}>
            {translate('common.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
