// One message shown: the sender header with its tools, text size and light colours, To and Cc,
// the inspection bars, the tools of partially downloaded messages, the body in its frame with the
// folded quote or signature, and the attachments. Also used by the ticket thread.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { core, remoteImages } from '../api';
import { errorText } from '../api/errorText';
import { emitWindow } from '../api/windowEvents';
import { translate } from '../i18n';
import { dateTime, formatSize } from '../i18n/format';
import { Icon } from '../shell/Icon';
import { ask } from '../shell/ConfirmDialog';
import { InitialsAvatar } from '../shared';
import { BodyFrame } from './BodyFrame';
import { InviteCard } from './InviteCard';
import { hasInvitation } from './invite';
import { ReceiptBar, RemoteImagesBar, SpoofBar, TranslationBar, UnsubscribeBar } from './Bars';
import { PayBar } from '../payments';
import { foldBody } from './folding';
import { kZoomSteps } from './frameDoc';
import { Marks } from './MessageList';
import type { MessageRecord } from './types';
import { stepZoom, useMailViewPrefs, useSystemDark } from './viewPrefs';

let defaultAllow: Promise<boolean> | null = null;
const remoteDefault = () =>
  (defaultAllow ??= remoteImages.settings().then(
    (s: { defaultAllow?: boolean }) => !!s?.defaultAllow,
    () => false,
  ));

interface Props {
  message: MessageRecord;
  subject?: string;
  privacy?: { shownOnce: boolean; showOnce: () => void };
  reload: () => void;
  senderTools?: ReactNode;
  extraActions?: ReactNode;
  onCollapse?: () => void;
  attachments?: ReactNode;
}

// Sizes of the full-download question: bytes, whole KB, then MB with one decimal.
export const fullSizeText = formatSize;

export function MessageView({ message, privacy, reload, senderTools, extraActions, onCollapse, attachments }: Props) {
  const prefs = useMailViewPrefs();
  const systemDark = useSystemDark();
  const light = !systemDark || prefs.light;
  const [translated, setTranslated] = useState<string | null>(null);
  const [trusted, setTrusted] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  const [allowByDefault, setAllowByDefault] = useState(false);
  useEffect(() => void remoteDefault().then(setAllowByDefault), []);
  useEffect(() => setOpen(false), [message.html, message.text]);
  const fold = useMemo(() => foldBody({ html: message.html, text: message.text }, message.subject), [message.html, message.text, message.subject]);
  const allowRemote = !!privacy?.shownOnce || !!message.imagesSenderAllowed || allowByDefault;
  const onTrusted = useCallback((t: string[]) => setTrusted(t), []);
  const incoming = !message.outgoing;
  const who = message.fromName || message.fromAddr;

  let bodyHtml: string | null = message.html || null;
  let bodyText: string | null = message.html ? null : message.text;
  if (translated !== null) {
    bodyHtml = null;
    bodyText = translated;
  } else if (fold && !open) {
    if (message.html) bodyHtml = fold.shown;
    else bodyText = fold.shown;
  }

  return (
    <article className="msgview" data-message={message.id}>
      <header className="msghead">
        {onCollapse && (
          <button type="button" className="icon-btn" title={translate('mail.collapseMessageTitle')} aria-label={translate('mail.collapseMessage')} onClick={onCollapse}>
            <Icon name="chevronDown" />
          </button>
        )}
        <InitialsAvatar name={message.fromName} address={message.fromAddr} size="big" />
        <div className="msghead-who">
          {incoming ? (
            <button type="button" className="link sender" title={`${who} <${message.fromAddr}>\n${translate('tickets.pcOpen', { name: who })}`} onClick={() => emitWindow('person-card', { email: message.fromAddr, name: message.fromName })}>
              <strong>{who}</strong>
            </button>
          ) : (
            <strong className="sender">{who}</strong>
          )}
          {message.fromName && <div className="addr">{message.fromAddr}</div>}
          {senderTools}
        </div>
        <div className="msghead-pills">
          {message.outgoing && <span className="pill tone-ok">{translate('mail.sentPill')}</span>}
          {!message.hasBody && <span className="pill tone-muted" title={translate('mail.noBodyTitle')}>{translate('mail.noBody')}</span>}
          {message.partial && <span className="pill tone-muted" title={translate('mail.textOnlyTitle')}>{translate('mail.textOnly')}</span>}
          {message.localOnly && <span className="pill tone-violet" title={translate('mail.localOnlyTitle')}>{translate('mail.localOnly')}</span>}
          {message.importance === 'high' && <span className="pill tone-p2" title={translate('mail.importantFromSenderTitle')}>{translate('mail.importantFromSender')}</span>}
          <Marks row={message} withImportance={false} />
          <span className="when">{dateTime(message.date)}</span>
          {extraActions}
        </div>
        <div className="zoom" role="group" aria-label={translate('mail.zoomGroup')}>
          <button type="button" className="icon-btn" disabled={prefs.zoom === kZoomSteps[0]} title={translate('mail.zoomOut')} aria-label={translate('mail.zoomOut')} onClick={() => prefs.setZoom(stepZoom(prefs.zoom, -1))}>
            A−
          </button>
          <button
            type="button"
            className="icon-btn"
            disabled={prefs.zoom === kZoomSteps[kZoomSteps.length - 1]}
            title={translate('mail.zoomIn', { zoom: prefs.zoom })}
            aria-label={translate('mail.zoomIn', { zoom: prefs.zoom })}
            onClick={() => prefs.setZoom(stepZoom(prefs.zoom, 1))}
          >
            A+
          </button>
          {systemDark && (
            <button type="button" className={prefs.light ? 'icon-btn on' : 'icon-btn'} aria-pressed={prefs.light} aria-label={translate('mail.lightColors')} title={translate('mail.lightColorsTitle')} onClick={() => prefs.setLight(!prefs.light)}>
              <Icon name="sun" />
            </button>
          )}
        </div>
      </header>
      <div className="msgaddr">
        {message.to && (
          <div title={message.to}>
            <span className="lbl">{translate('mail.hdrTo')}</span> {message.to}
          </div>
        )}
        {message.cc && (
          <div title={message.cc}>
            <span className="lbl">{translate('mail.hdrCc')}</span> {message.cc}
          </div>
        )}
      </div>
      {privacy && (
        <div className="privacy">
          {incoming && <SpoofBar message={message} onTrusted={onTrusted} />}
          {incoming && <UnsubscribeBar message={message} />}
          <RemoteImagesBar message={message} shownOnce={privacy.shownOnce} showOnce={privacy.showOnce} reload={reload} />
        </div>
      )}
      {message.partial && <PartialTools message={message} reload={reload} />}
      <ReceiptBar message={message} />
      {hasInvitation(message.attachments) && <InviteCard messageId={message.id} />}
      <PayBar message={message} />
      <TranslationBar message={message} onShow={setTranslated} />
      <BodyFrame html={bodyHtml} text={bodyText} light={light} zoom={prefs.zoom} allowRemote={allowRemote} trustedLinks={trusted} />
      {fold && translated === null && (
        <button
          type="button"
          className="quotebtn"
          aria-expanded={open}
          title={open ? undefined : translate(fold.kind === 'quote' ? 'mail.quoteFoldedTitle' : 'mail.signatureFoldedTitle')}
          onClick={() => setOpen((o) => !o)}
        >
          {translate(fold.kind === 'quote' ? (open ? 'mail.hideQuote' : 'mail.showQuote') : open ? 'mail.hideSignature' : 'mail.showSignature')}
        </button>
      )}
      {attachments}
    </article>
  );
}

function PartialTools({ message, reload }: { message: MessageRecord; reload: () => void }) {
  const [busy, setBusy] = useState<'images' | 'full' | null>(null);
  const [note, setNote] = useState<{ text: string; retry?: () => void } | null>(null);
  const hasCid = /cid:/i.test(message.html ?? '');
  const loadImages = async () => {
    setBusy('images');
    setNote(null);
    try {
      const n = (await core.messageLoadImages(message.id)) as number | { count?: number };
      const count = typeof n === 'number' ? n : (n?.count ?? 0);
      if (count > 0) reload();
      else setNote({ text: translate('mail.loadImagesNone') });
    } catch (e) {
      setNote({ text: translate('mail.loadImagesFailed', { error: errorText(e) }), retry: loadImages });
    }
    setBusy(null);
  };
  const downloadFull = async () => {
    setBusy('full');
    setNote(null);
    let size: number;
    try {
      const r = (await core.messageFullSize(message.id)) as number | { size?: number };
      size = typeof r === 'number' ? r : (r?.size ?? 0);
    } catch {
      setBusy(null);
      return;
    }
    const ok = await ask(translate('mail.downloadFullAsk', { size: fullSizeText(size) }), { title: translate('mail.downloadFullAskTitle'), kind: 'warning', okLabel: translate('mail.download') });
    if (ok) {
      try {
        await core.messageDownloadFull(message.id);
        reload();
      } catch (e) {
        setNote({ text: translate('mail.downloadFullFailed', { error: errorText(e) }), retry: downloadFull });
      }
    }
    setBusy(null);
  };
  return (
    <div className="partialbar">
      {hasCid && (
        <button type="button" className="secondary" disabled={busy !== null} title={translate('mail.loadImagesTitle')} onClick={loadImages}>
          {busy === 'images' ? translate('mail.loadingImages') : translate('mail.loadImages')}
        </button>
      )}
      <button type="button" className="secondary" disabled={busy !== null} title={translate('mail.downloadFullTitle')} onClick={downloadFull}>
        {busy === 'full' ? translate('mail.downloadingFull') : translate('mail.downloadFull')}
      </button>
      {note && (
        <span className={note.retry ? 'err' : 'note'}>
          {note.text}
          {note.retry && (
            <button type="button" className="link" onClick={note.retry}>
              {translate('common.retry')}
            </button>
          )}
        </span>
      )}
    </div>
  );
}

