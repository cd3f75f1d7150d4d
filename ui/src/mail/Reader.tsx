// The reader column of the mail view: the open message's header with its own actions, the ticket
// line, the message view with the sender tools, and the reply or draft buttons.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { clients, compose as composeApi, core } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { folderDisplayName, type FolderInfo } from '../folders/core';
import { translate } from '../i18n';
import { dateTime } from '../i18n/format';
import { Icon } from '../shell/Icon';
import { kNoTicket, noTicketTitle } from './labels';
import { MessageView } from './MessageView';
import type { MessageRecord, MessageRow } from './types';

export type ReplyMode = 'replyAll' | 'reply' | 'forward';

export interface ReaderProps {
  row: MessageRow;
  folder: FolderInfo | null;
  accountEmail: string | null; // shown in views over several folders
  ownAddress: string;
  isDrafts: boolean;
  isSentFolder: boolean;
  ticketOnReply: boolean;
  setTicketOnReply: (v: boolean) => void;
  replyError: string | null;
  onReply: (mode: ReplyMode, withAi: boolean) => void;
  onEditDraft: () => void;
  onEditAsNew: () => void;
  onDeleteDraft: () => void;
  onCreateTicket: () => void;
  onOpenTicket: (id: number) => void;
  onFlags: (change: { seen?: boolean; flagged?: boolean; label?: number }) => void;
  onUnsnooze: () => void;
  headerTools: ReactNode; // the flag and label menu and the categories menu for this message
  categoryChips: ReactNode;
  attachments: (m: MessageRecord) => ReactNode;
}

let autoread: Promise<boolean> | null = null;
const autoreadOn = () =>
  (autoread ??= composeApi.autoreadGet().then(
    (v: unknown) => (typeof v === 'boolean' ? v : !!(v as { enabled?: boolean })?.enabled),
    () => false,
  ));

// The Reading settings page hands its setter's answer here, so an open reader follows at once.
export function setAutoReadCache(on: boolean): void {
  autoread = Promise.resolve(on);
}

// Marks a message read after 5 s of the window being visible and focused; the wait starts over
// whenever the window is hidden or loses the focus, and it happens at most once per message.
export function useAutoRead(active: boolean, markRead: () => void, delayMs = 5000) {
  const done = useRef(false);
  const latest = useRef(markRead);
  latest.current = markRead;
  useEffect(() => {
    done.current = false;
  }, [active]);
  useEffect(() => {
    if (!active) return;
    let timer: number | null = null;
    let enabled = false;
    const stop = () => {
      if (timer !== null) window.clearTimeout(timer);
      timer = null;
    };
    const arm = () => {
      stop();
      if (!enabled || done.current || document.visibilityState !== 'visible' || !document.hasFocus()) return;
      timer = window.setTimeout(() => {
        done.current = true;
        latest.current();
      }, delayMs);
    };
    void autoreadOn().then((on) => {
      enabled = on;
      arm();
    });
    window.addEventListener('focus', arm);
    window.addEventListener('blur', stop);
    document.addEventListener('visibilitychange', arm);
    return () => {
      stop();
      window.removeEventListener('focus', arm);
      window.removeEventListener('blur', stop);
      document.removeEventListener('visibilitychange', arm);
    };
  }, [active, delayMs]);
}

const lowerTrim = (s: string) => s.toLowerCase().replace(/\s+/g, '');
const addressesOf = (s: string) => (s.match(/[^\s<>,;"]+@[^\s<>,;"]+/g) ?? []).map((a) => a.toLowerCase());

// Whether a reply to all would reach anyone besides the sender (for our own mail: besides To).
export function hasOtherRecipients(m: Pick<MessageRecord, 'to' | 'cc' | 'fromAddr'>, own: string): boolean {
  const mine = lowerTrim(own);
  const fromSelf = lowerTrim(m.fromAddr) === mine;
  const except = new Set([mine, ...(fromSelf ? addressesOf(m.to) : [m.fromAddr.toLowerCase().trim()])]);
  return [...addressesOf(m.to), ...addressesOf(m.cc)].some((a) => !except.has(a));
}

function SenderTools({ messageId, reloadKey }: { messageId: number; reloadKey: number }) {
  const card = useDataLoader(
    () => clients.senderCard(messageId) as Promise<{ email: string; name: string; vip: boolean; recipient: boolean; inDirectory: boolean; contactId: number | null; companyId: number | null; companyName: string | null; suggestDomain: string | null }>,
    [messageId, reloadKey],
  );
  const [error, setError] = useState<string | null>(null);
  const c = card.data;
  if (!c) return null;
  const act = async (f: () => Promise<unknown>) => {
    setError(null);
    try {
      await f();
    } catch (e) {
      setError(errorText(e));
    }
    card.reload();
  };
  const who = !c.name || c.name === c.email ? c.email : `${c.name} <${c.email}>`;
  return (
    <span className="sendertools">
      <button
        type="button"
        className={c.vip ? 'icon-btn on' : 'icon-btn'}
        aria-pressed={c.vip}
        title={translate(c.vip ? 'mail.vipRemove' : c.recipient ? 'mail.vipMarkRecipient' : 'mail.vipMarkSender', { email: c.email })}
        aria-label={translate(c.vip ? 'mail.vipRemove' : c.recipient ? 'mail.vipMarkRecipient' : 'mail.vipMarkSender', { email: c.email })}
        onClick={() => act(() => clients.senderSetVip(messageId, !c.vip))}
      >
        <Icon name={c.vip ? 'vipFilled' : 'vip'} />
      </button>
      {c.inDirectory ? (
        <>
          <span className="link-like" title={translate('mail.openInDirectory', { name: c.name || c.email })}>
            {translate('mail.directory')}
          </span>
          {!c.companyId && c.suggestDomain && c.contactId && (
            <button type="button" className="link" title={translate('mail.companyFromDomainTitle', { domain: c.suggestDomain })} onClick={() => act(() => clients.companyFromContactDomain(c.contactId))}>
              {translate('mail.companyFromDomain', { domain: c.suggestDomain })}
            </button>
          )}
        </>
      ) : (
        <button
          type="button"
          className="link"
          title={c.companyName ? translate('mail.addToDirectoryTitleCompany', { who, company: c.companyName }) : translate('mail.addToDirectoryTitle', { who })}
          onClick={() => act(() => clients.senderAdd(messageId))}
        >
          {translate('mail.addToDirectory')}
        </button>
      )}
      {error && <span className="err inline">{error}</span>}
    </span>
  );
}

export function Reader(p: ReaderProps) {
  const [shownOnce, setShownOnce] = useState(false);
  const [toolsKey, setToolsKey] = useState(0);
  const msg = useDataLoader(() => core.messageGet(p.row.id, shownOnce) as Promise<MessageRecord>, [p.row.id, shownOnce]);
  const m = msg.data;
  useAutoRead(!!m && !p.row.seen, () => p.onFlags({ seen: true }));
  const now = Date.now() / 1000;
  const snoozed = p.row.snoozedUntil ?? null;
  const other = m ? hasOtherRecipients(m, p.ownAddress) : false;
  const ownMail = p.isSentFolder || (m ? lowerTrim(m.fromAddr) === lowerTrim(p.ownAddress) : false);

  return (
    <div className="reader" data-panel="mail" tabIndex={-1}>
      <div className="reader-head">
        <h2 className="reader-subject">{p.row.subject || translate('mail.noSubject')}</h2>
        <div className="reader-tools">
          <button type="button" className="secondary" onClick={() => p.onFlags({ seen: !p.row.seen })}>
            {translate(p.row.seen ? 'mail.markUnread' : 'mail.markRead')} <kbd>M</kbd>
          </button>
          {p.headerTools}
        </div>
        <div className="reader-where">
          {p.accountEmail && <span>{p.accountEmail} · </span>}
          {p.folder && <span title={p.folder.name}>{folderDisplayName(p.folder)} · </span>}
          <span>{dateTime(p.row.date)}</span>
        </div>
      </div>
      {snoozed !== null && (
        <div className="snoozenote">
          {translate(p.row.reminder || snoozed <= now ? 'mail.reminderNotice' : 'mail.snoozedNotice', { date: dateTime(snoozed) })}
          {snoozed > now && (
            <button type="button" className="link" onClick={p.onUnsnooze}>
              {translate('shell.snoozeCancel')}
            </button>
          )}
        </div>
      )}
      {p.categoryChips}
      <div className="ticketline">
        {p.row.ticketId ? (
          <button type="button" className="secondary" onClick={() => p.onOpenTicket(p.row.ticketId!)}>
            {translate('mail.openTicket')}
          </button>
        ) : p.row.noTicketReason && kNoTicket[p.row.noTicketReason] ? (
          <span className="notticket">
            {translate('mail.notATicket')}{' '}
            <span className={`pill tone-${kNoTicket[p.row.noTicketReason].tone}`} title={noTicketTitle(p.row.noTicketReason, p.row.noTicketNote)}>
              {translate(kNoTicket[p.row.noTicketReason].pill)}
            </span>
            <button type="button" className="primary" title={translate('mail.shortcut', { key: 'T' })} onClick={p.onCreateTicket}>
              {translate('mail.makeTicketT')}
            </button>
          </span>
        ) : (
          <button type="button" className="secondary" onClick={p.onCreateTicket}>
            {translate('mail.makeTicket')}
          </button>
        )}
      </div>
      {msg.error && !m && (
        <div className="err" role="alert">
          {translate('mail.loadFailed', { error: msg.error })}
          <button type="button" className="secondary" onClick={msg.reload}>
            {translate('common.retry')}
          </button>
        </div>
      )}
      {!m && !msg.error && <p className="empty-state">{translate('common.loading')}</p>}
      {m && (
        <MessageView
          message={m}
          reload={() => {
            msg.reload();
            setToolsKey((k) => k + 1);
          }}
          privacy={{ shownOnce, showOnce: () => setShownOnce(true) }}
          senderTools={<SenderTools messageId={m.id} reloadKey={toolsKey} />}
          attachments={p.attachments(m)}
        />
      )}
      {m && (
        <div className="replybar">
          {p.isDrafts ? (
            <>
              <button type="button" className="primary" onClick={p.onEditDraft}>
                {translate('mail.editDraft')}
              </button>
              <button type="button" className="secondary" title={translate('mail.deleteDraftTitle')} onClick={p.onDeleteDraft}>
                {translate('mail.deleteDraft')}
              </button>
            </>
          ) : (
            <>
              <button type="button" className="primary" title={other ? translate('compose.replyAllTitle') : undefined} onClick={() => p.onReply(other ? 'replyAll' : 'reply', false)}>
                <Icon name={other ? 'replyAll' : 'reply'} /> {translate('compose.reply')}
              </button>
              {other && (
                <button type="button" className="secondary" onClick={() => p.onReply('reply', false)}>
                  {translate('compose.replySenderOnly')}
                </button>
              )}
              <button type="button" className="secondary" onClick={() => p.onReply('forward', false)}>
                <Icon name="forward" /> {translate('compose.forward')}
              </button>
              {ownMail && (
                <button type="button" className="secondary" title={translate('compose.editAsNewTitle')} onClick={p.onEditAsNew}>
                  {translate('compose.editAsNew')}
                </button>
              )}
              <button type="button" className="secondary" title={translate(other ? 'compose.replyAiAllTitle' : 'compose.replyAiTitle')} onClick={() => p.onReply(other ? 'replyAll' : 'reply', true)}>
                <Icon name="ai" /> {translate('compose.replyAi')}
              </button>
            </>
          )}
        </div>
      )}
      {m && !p.row.ticketId && p.row.noTicketReason && (
        <label className="check" title={translate('mail.ticketOnReplyTitle')}>
          <input type="checkbox" checked={p.ticketOnReply} onChange={(e) => p.setTicketOnReply(e.target.checked)} /> {translate('mail.ticketOnReply')}
        </label>
      )}
      {p.replyError && <div className="err">{p.replyError}</div>}
    </div>
  );
}
