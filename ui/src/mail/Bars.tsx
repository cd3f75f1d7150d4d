// The inspection bars between a message's header and its body: spoofing warnings, unsubscribing,
// remote images, the read-receipt prompt and the translation bar. Each loads on its own; a failure
// hides its bar or shows its own line and never blocks the body.
import { useEffect, useState } from 'react';
import { ai, core, mailOps, onEvent, receipts, remoteImages, shellOps, spoof, translations, unsubscribe } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { useApp } from '../frame/AppContext';
import { FolderPicker, roleFolder, type FolderInfo } from '../folders/core';
import { uiLanguage, translate, translatePlural, localeTag } from '../i18n';
import { dateTime, shortDate } from '../i18n/format';
import { ask } from '../shell/ConfirmDialog';
import { detectReaderLanguage } from './language';
import { registrableDomain, suspiciousLinks } from './linkCheck';
import { moveOutcome } from './listModel';
import type { MessageRecord } from './types';

export interface SpoofCheck {
  sender: string;
  warnings: { kind: string; other?: string; domain?: string }[];
  isList: boolean;
  trustedLinks: string[];
}

const domainOf = (addr: string) => addr.slice(addr.lastIndexOf('@') + 1);

export function spoofLines(check: SpoofCheck, html: string): { kind: string; domain: string; text: string; title?: string }[] {
  const dom = domainOf(check.sender ?? '');
  const out: { kind: string; domain: string; text: string; title?: string }[] = [];
  for (const w of check.warnings ?? []) {
    const d = w.domain ?? dom;
    if (w.kind === 'lookalike') out.push({ kind: w.kind, domain: d, text: translate('mail.spoofLookalike', { known: w.other ?? '', domain: dom }) });
    else if (w.kind === 'script') out.push({ kind: w.kind, domain: d, text: translate('mail.spoofScript', { domain: dom }) });
    else if (w.kind === 'name') out.push({ kind: w.kind, domain: d, text: translate('mail.spoofName', { usual: w.other ?? '', addr: check.sender }) });
    else if (w.kind === 'auth')
      out.push({
        kind: w.kind,
        domain: d,
        text: translate('mail.spoofAuth', { domain: dom }),
        title: translate('mail.spoofAuthTitle', { checks: (w.other ?? '').split(',').map((s) => s.trim().toUpperCase()).filter(Boolean).join(', ') }),
      });
    else if (w.kind === 'replyTo') out.push({ kind: w.kind, domain: d, text: translate('mail.spoofReplyTo', { replyTo: w.other ?? '', sender: check.sender }) });
  }
  if (!check.isList)
    for (const l of suspiciousLinks(html ?? '', check.trustedLinks ?? []))
      out.push({ kind: 'link', domain: registrableDomain(l.real), text: translate('mail.spoofLink', { shown: l.shown, real: l.real }) });
  return out;
}

export function SpoofBar({ message, onTrusted }: { message: MessageRecord; onTrusted: (links: string[]) => void }) {
  const check = useDataLoader(() => spoof.check(message.id) as Promise<SpoofCheck>, [message.id]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (check.data) onTrusted(check.data.trustedLinks ?? []);
  }, [check.data, onTrusted]);
  if (!check.data) return null;
  const lines = spoofLines(check.data, message.html);
  if (!lines.length) return null;
  const trust = async () => {
    const pairs = [...new Map(lines.map((l) => [`${l.kind}|${l.domain}`, { kind: l.kind, domain: l.domain }])).values()];
    try {
      await spoof.trust(check.data!.sender, pairs);
      check.reload();
    } catch (e) {
      setError(translate('mail.remoteSaveFailed', { error: errorText(e) }));
    }
  };
  return (
    <div className="spoofbar" role="alert">
      <strong title={translate('mail.spoofHeadTitle')}>{translate('mail.spoofHead')}</strong>
      <button type="button" className="secondary" title={translate('mail.spoofOkTitle')} onClick={trust}>
        {translate('mail.spoofOk')}
      </button>
      <ul>
        {lines.map((l, i) => (
          <li key={i} title={l.title}>
            {l.text}
          </li>
        ))}
      </ul>
      {error && <div className="err">{error}</div>}
    </div>
  );
}

interface UnsubInfo {
  method: 'oneClick' | 'mailto' | 'web';
  sender: string;
  domain: string;
  target: string;
  done: null | { method: string; at: number; sender: string };
}

export function UnsubscribeBar({ message }: { message: MessageRecord }) {
  const info = useDataLoader(() => unsubscribe.info(message.id) as Promise<UnsubInfo | null>, [message.id]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [followUp, setFollowUp] = useState(false);
  const i = info.data;
  if (!i) return null;
  const run = async () => {
    const text =
      i.method === 'oneClick'
        ? translate('mail.unsubAskOneClick', { domain: i.domain, sender: i.sender })
        : i.method === 'mailto'
          ? translate('mail.unsubAskMailto', { address: i.target, sender: i.sender })
          : translate('mail.unsubAskWeb', { domain: i.domain, sender: i.sender });
    const ok = await ask(text, { title: translate('mail.unsubAskTitle'), kind: 'warning', okLabel: translate(i.method === 'web' ? 'mail.unsubOpenPage' : 'mail.unsub') });
    if (!ok) return;
    setBusy(true);
    setError(null);
    try {
      const r = (await unsubscribe.run(message.id, i.method)) as { openUrl?: string } | null;
      if (r?.openUrl) await shellOps.openUrl(r.openUrl).catch(() => undefined);
      info.reload();
      setFollowUp(true);
    } catch (e) {
      setError(translate('mail.unsubFailed', { error: errorText(e) }));
    }
    setBusy(false);
  };
  return (
    <div className="unsubbar">
      {i.done ? (
        <>
          <span title={translate('mail.unsubDoneTitle', { sender: i.sender })}>
            {translate(i.done.method === 'web' ? 'mail.unsubDoneWeb' : 'mail.unsubDone', { date: shortDate(i.done.at) })}
          </span>
          <button type="button" className="link" disabled={busy} onClick={run}>
            {busy ? translate('mail.unsubBusy') : translate('mail.unsubAgain')}
          </button>
          {!followUp && (
            <button type="button" className="link" onClick={() => setFollowUp(true)}>
              {translate('mail.unsubAfterOpen')}
            </button>
          )}
        </>
      ) : (
        <button type="button" className="secondary" disabled={busy} title={translate('mail.unsubTitle', { domain: i.domain })} onClick={run}>
          {busy ? translate('mail.unsubBusy') : translate('mail.unsub')}
        </button>
      )}
      {error && <span className="err">{error}</span>}
      {followUp && <UnsubscribeFollowUp messageId={message.id} onClose={() => setFollowUp(false)} />}
    </div>
  );
}

// The folder the sender's messages go to at first: the account's archive, else its first
// selectable folder without a role.
export function followUpFolder(folders: FolderInfo[]): FolderInfo | undefined {
  return roleFolder(folders, 'archive') ?? folders.find((f) => f.selectable && !f.role);
}

// After unsubscribing: what to do with the sender's messages in this account (move them, put
// them in the trash, leave them) and, with a rule, with the ones still to come.
function UnsubscribeFollowUp({ messageId, onClose }: { messageId: number; onClose: () => void }) {
  const app = useApp();
  const senders = useDataLoader(() => unsubscribe.senderMessages(messageId) as Promise<{ accountId: number; sender: string; ids: number[] }>, [messageId]);
  const [folderId, setFolderId] = useState<number | null | undefined>(undefined);
  const [rule, setRule] = useState(false);
  const [busy, setBusy] = useState(false);
  const [notes, setNotes] = useState<string | null>(null);
  const d = senders.data;
  if (senders.error) return <div className="unsubpanel err">{senders.error}</div>;
  if (!d) return null;
  const account = app.accounts.find((a) => a.id === d.accountId) as unknown as { id: number; email: string; folders: FolderInfo[] } | undefined;
  const folders = account?.folders ?? [];
  const target = folderId === undefined ? (followUpFolder(folders)?.id ?? null) : folderId;
  const trash = roleFolder(folders, 'trash');
  const count = d.ids.length;
  const act = async (to: FolderInfo | undefined, withRule: boolean) => {
    if (!to || busy) return;
    setBusy(true);
    const said: string[] = [];
    if (count > 0) {
      try {
        const out = moveOutcome(d.ids, await mailOps.messagesMove(d.ids, to.id));
        said.push(translatePlural('mail.unsubMoved', out.moved.length));
        const failed = out.failed.find((f) => f.error);
        if (failed) said.push(translate('mail.unsubMoveFailed', { error: failed.error! }));
      } catch (e) {
        said.push(translate('mail.unsubMoveFailed', { error: errorText(e) }));
      }
    }
    if (withRule) {
      try {
        await core.ruleAdd(d.accountId, 'from', d.sender, null, { moveToFolderId: to.id });
        said.push(translate('mail.unsubRuleAdded', { sender: d.sender, folder: to.name }));
      } catch (e) {
        said.push(translate('mail.unsubRuleFailed', { error: errorText(e) }));
      }
    }
    setNotes(said.join(' '));
    setBusy(false);
    app.reloadStats();
  };
  if (notes !== null)
    return (
      <div className="unsubpanel" role="status">
        <span>{notes}</span>
        <button type="button" className="link" onClick={onClose}>
          {translate('common.close')}
        </button>
      </div>
    );
  const chosen = folders.find((f) => f.id === target);
  return (
    <div className="unsubpanel">
      <p>{count > 0 ? translatePlural('mail.unsubAfter', count, { sender: d.sender }) : translate('mail.unsubAfterNone', { sender: d.sender })}</p>
      {account && <FolderPicker accounts={[account]} value={target} onChange={setFolderId} label={translate('mail.unsubMoveTo')} disabled={busy} />}
      <label className="check" title={translate('mail.unsubRuleTitle')}>
        <input type="checkbox" checked={rule} disabled={busy} onChange={(e) => setRule(e.target.checked)} /> {translate('mail.unsubRule')}
      </label>
      <button type="button" className="secondary" disabled={busy || !chosen || (count === 0 && !rule)} onClick={() => void act(chosen, rule)}>
        {translate('mail.unsubMove')}
      </button>
      {trash && count > 0 && !rule && (
        <button type="button" className="secondary" disabled={busy} onClick={() => void act(trash, false)}>
          {translate('mail.unsubTrash')}
        </button>
      )}
      <button type="button" className="link" disabled={busy} onClick={onClose}>
        {translate('mail.unsubLeave')}
      </button>
    </div>
  );
}

// Images count as blocked while not shown once and the record reports blocked ones.
export const imagesBlocked = (m: MessageRecord, shownOnce: boolean) => !shownOnce && ((m.blockedImages ?? 0) > 0 || (m.blockedImages === undefined && !!m.remoteBlocked));

export function RemoteImagesBar({ message, shownOnce, showOnce, reload }: { message: MessageRecord; shownOnce: boolean; showOnce: () => void; reload: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const setSender = async (allow: boolean) => {
    try {
      await remoteImages.setSender(message.fromAddr, allow);
      reload();
    } catch (e) {
      setError(translate('mail.remoteSaveFailed', { error: errorText(e) }));
    }
  };
  const trackers = message.blockedTrackers ?? 0;
  if (imagesBlocked(message, shownOnce))
    return (
      <div className="imgbar" title={translate('mail.remoteBlockedTitle')}>
        <span>{trackers > 0 ? translatePlural('mail.remoteBlockedTrackers', trackers) : translate('mail.remoteBlocked')}</span>
        <button type="button" className="secondary" onClick={showOnce}>
          {translate('mail.remoteShowOnce')}
        </button>
        {message.fromAddr && (
          <button type="button" className="secondary" title={translate('mail.remoteAlwaysSenderTitle', { sender: message.fromAddr })} onClick={() => setSender(true)}>
            {translate('mail.remoteAlwaysSender')}
          </button>
        )}
        {error && <span className="err">{error}</span>}
      </div>
    );
  if (trackers > 0)
    return (
      <div className="imgbar quiet" title={translate('mail.trackersBlockedTitle')}>
        <span>{translatePlural('mail.trackersBlocked', trackers)}</span>
        {message.imagesSenderAllowed && (
          <button type="button" className="link" onClick={() => setSender(false)}>
            {translate('mail.remoteStopSender')}
          </button>
        )}
        {error && <span className="err">{error}</span>}
      </div>
    );
  return null;
}

interface MdnStatus {
  ask: null | { to: string; otherAddress: boolean };
  autoSent?: boolean;
  error?: string | null;
  state?: string;
  receipts?: { who: string; at: number; disposition: string }[];
}

export function ReceiptBar({ message }: { message: MessageRecord }) {
  const [status, setStatus] = useState<MdnStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    receipts.status(message.id).then((s: MdnStatus) => live && setStatus(s), () => live && setStatus(null));
    return () => {
      live = false;
    };
  }, [message.id]);
  if (!status) return null;
  const respond = async (send: boolean) => {
    setBusy(true);
    try {
      const s = (await receipts.respond(message.id, send)) as MdnStatus;
      setStatus(s);
      if (send && s?.state === 'sent') setSent(true);
    } catch (e) {
      setError(translate('mail.mdnFailed', { error: errorText(e) }));
    }
    setBusy(false);
  };
  const list = status.receipts ?? [];
  if (!status.ask && !sent && !list.length && !status.autoSent && !status.error) return null;
  return (
    <div className="mdnbar">
      {status.ask && (
        <div role="group" aria-label={translate('mail.mdnAsk')}>
          <span>{translate('mail.mdnAsk')}</span>
          {status.ask.otherAddress && <span> {translate('mail.mdnAskOther', { address: status.ask.to })}</span>}
          <button type="button" className="secondary" disabled={busy} onClick={() => respond(true)}>
            {busy ? translate('mail.mdnSending') : translate('mail.mdnSend')}
          </button>
          <button type="button" className="link" disabled={busy} onClick={() => respond(false)}>
            {translate('mail.mdnDecline')}
          </button>
        </div>
      )}
      {sent && <div>{translate('mail.mdnSent')}</div>}
      {status.autoSent && <div>{translate('mail.mdnAutoSent')}</div>}
      {(status.error || error) && <div className="err">{status.error || error}</div>}
      {list.map((r, i) => (
        <div key={i} title={dateTime(r.at)}>
          {translate(r.disposition === 'displayed' ? 'mail.mdnRead' : r.disposition === 'deleted' ? 'mail.mdnDeleted' : 'mail.mdnOther', { who: r.who, when: dateTime(r.at) })}
        </div>
      ))}
    </div>
  );
}

export interface Translation {
  text: string;
  sourceLang?: string | null;
  truncated?: boolean;
  createdAt?: number;
  model?: string;
}

let aiReady: Promise<boolean> | null = null;
function aiReadyOnce(): Promise<boolean> {
  aiReady ??= ai.replySetup().then(
    (s: { ready?: boolean }) => !!s?.ready,
    () => false,
  );
  return aiReady;
}
if (typeof window !== 'undefined') onEvent.aiSettingsChanged(() => (aiReady = null)).catch(() => undefined);

export function langName(code: string): string {
  try {
    return new Intl.DisplayNames([localeTag()], { type: 'language' }).of(code) ?? code.toUpperCase();
  } catch {
    return code.toUpperCase();
  }
}

// The translation bar; `onShow` hands the translated text to the body (or null for the original).
export function TranslationBar({ message, onShow }: { message: MessageRecord; onShow: (text: string | null) => void }) {
  const ui = uiLanguage();
  const plain = message.text || message.html.replace(/<[^>]*>/g, ' ');
  const lang = message.hasBody ? detectReaderLanguage(plain, ui) : null;
  const [ready, setReady] = useState(false);
  const [tr, setTr] = useState<Translation | null>(null);
  const [showing, setShowing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setTr(null);
    setShowing(false);
    onShow(null);
    if (!lang) return;
    let live = true;
    void aiReadyOnce().then((r) => live && setReady(r));
    translations.get(message.id, ui).then(
      (t: Translation | null) => {
        if (!live || !t?.text) return;
        setTr(t);
        setShowing(true);
        onShow(t.text);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [message.id, lang, ui]);
  if (!lang) return null;
  const name = langName(tr?.sourceLang || lang);
  const translateNow = async () => {
    setBusy(true);
    setError(null);
    try {
      const t = (await translations.message(message.id, ui)) as Translation;
      setTr(t);
      setShowing(true);
      onShow(t.text);
    } catch (e) {
      setError(translate('mail.translateFailed', { error: errorText(e) }));
    }
    setBusy(false);
  };
  if (!tr) {
    if (!ready) return null;
    return (
      <div className="trbar">
        <span>{translate('mail.translateForeign', { lang: name })}</span>
        <button type="button" className="secondary" disabled={busy} title={translate('mail.translateTitle')} onClick={translateNow}>
          {busy ? translate('mail.translateWorking') : translate('mail.translate')}
        </button>
        {error && <span className="err">{error}</span>}
      </div>
    );
  }
  return (
    <div className="trbar" title={[tr.createdAt ? dateTime(tr.createdAt) : '', tr.model ?? ''].filter(Boolean).join(' · ')}>
      <span className="seg" role="group" aria-label={translate('mail.translateSwitch')}>
        <button type="button" aria-pressed={!showing} className={showing ? 'secondary' : 'secondary on'} onClick={() => (setShowing(false), onShow(null))}>
          {translate('mail.translateOriginal')}
        </button>
        <button type="button" aria-pressed={showing} className={showing ? 'secondary on' : 'secondary'} onClick={() => (setShowing(true), onShow(tr.text))}>
          {translate('mail.translateTranslation')}
        </button>
      </span>
      <span>
        {translate(showing ? 'mail.translateShown' : 'mail.translateOriginalShown', { lang: name })}
        {tr.truncated && ` ${translate('mail.translateTruncated')}`}
      </span>
      {showing && ready && (
        <button type="button" className="link" disabled={busy} onClick={translateNow}>
          {busy ? translate('mail.translateWorking') : translate('mail.translateAgain')}
        </button>
      )}
      {error && <span className="err">{error}</span>}
    </div>
  );
}

