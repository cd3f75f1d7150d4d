// The message form: sender, recipients, subject, body, attachments, drafts and sending.
import type { Editor } from '@tiptap/core';
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { compose as composeApi, outbox, receipts, shellOps } from '../api';
import { errorText } from '../api/errorText';
import { ImageSizeFooter, normaliseHtml, outgoingHtml, RichEditor, stampedImageSize, unfilledFields } from '../editor';
import type { Account } from '../frame/AppContext';
import { formatSize } from '../i18n/format';
import { localeTag, translate } from '../i18n';
import { composeImageSize, type ImageSize } from '../prefs';
import { ask } from '../shell/ConfirmDialog';
import { Icon } from '../shell/Icon';
import { isApple, matches } from '../shell/shortcuts';
import { ComposerAids, type BeforeSend } from './aids';
import { copiesToReplace, noDraftsFolder, type Copy, type OpenedDraft } from './drafts';
import { markEditable } from './host';
import { signatureOf } from './loader';
import { firstInvalid, splitAddresses } from './recipients';
import { RecipientField } from './RecipientField';
import { SendLaterMenu } from './SendLaterMenu';
import { swapSignature } from './signature';
import type { ComposeReady, FileRef, Finish, SendInput, SendResult } from './types';

export const kAutosaveMs = 20_000;

export interface ComposerHandle {
  // Before the composer is replaced or closed: saves unsaved edits, else asks to discard them.
  settle: () => Promise<boolean>;
  saveDraft: () => void;
  discard: () => Promise<void>;
}

interface Props {
  ready: ComposeReady;
  accounts: Account[];
  allowDiscard: boolean;
  handle: MutableRefObject<ComposerHandle | null>;
  onDirty: (dirty: boolean) => void;
  onSubject?: (subject: string) => void;
  onFinish: (f: Finish) => void;
}

const whenText = (ms: number) =>
  new Date(ms).toLocaleString(localeTag(), { weekday: 'long', day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });

export function Composer({ ready, accounts, allowDiscard, handle, onDirty, onSubject, onFinish }: Props) {
  const [accountId, setAccountId] = useState(ready.accountId);
  const [to, setTo] = useState(ready.to);
  const [cc, setCc] = useState(ready.cc);
  const [bcc, setBcc] = useState(ready.bcc);
  const [showCc, setShowCc] = useState(!!ready.cc);
  const [showBcc, setShowBcc] = useState(!!ready.bcc);
  const [visited, setVisited] = useState({ to: false, cc: false, bcc: false });
  const [subject, setSubject] = useState(ready.subject);
  const [html, setHtml] = useState(ready.body);
  const [editorValue, setEditorValue] = useState(ready.body);
  const [files, setFiles] = useState<FileRef[]>(() => [...(ready.forwarded?.files ?? []), ...(ready.restored?.files ?? [])]);
  const [imageSize, setImageSize] = useState<ImageSize>(() => stampedImageSize(ready.body) ?? composeImageSize());
  const [receipt, setReceipt] = useState<boolean>(ready.requestReceipt ?? false);
  const [error, setError] = useState<string | null>(null);
  const [manualError, setManualError] = useState<string | null>(null);
  const [sigNote, setSigNote] = useState(false);
  const [copyNote, setCopyNote] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [saving, setSaving] = useState<'auto' | 'manual' | null>(null);
  const [lastDraftMsg, setLastDraftMsg] = useState<string | null>(null);
  const [autoError, setAutoError] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);

  const st = useRef({
    dirty: ready.kind === 'restore',
    edits: 0,
    finished: false,
    autosave: true as boolean,
    stopped: false,
    undoSeconds: null as number | null,
    chain: Promise.resolve() as Promise<unknown>,
    timer: null as ReturnType<typeof setTimeout> | null,
    opened: (ready.draftOf ? { id: ready.draftOf, accountId: ready.accountId, hadAttachments: ready.draftAttachments.length > 0 } : null) as OpenedDraft | null,
    // A restored item replaces the draft copy it came with.
    saved: null as { key: string; accountId: number } | null,
    restoredDraft: ready.restored?.replacesDraft ?? null,
    beforeSend: null as BeforeSend | null,
    keyHandler: null as ((e: KeyboardEvent) => boolean) | null,
    signatureAccount: ready.accountId,
  });
  const form = useRef({ accountId, to, cc, bcc, showCc, showBcc, subject, html, files, imageSize, receipt });
  form.current = { accountId, to, cc, bcc, showCc, showBcc, subject, html, files, imageSize, receipt };

  useEffect(() => onSubject?.(subject), [subject, onSubject]);

  // Settings read once when the form opens.
  useEffect(() => {
    composeApi.autosaveGet().then((v: unknown) => (st.current.autosave = v !== false)).catch(() => undefined);
    outbox.undoGet().then((v: unknown) => (st.current.undoSeconds = typeof v === 'number' ? v : null)).catch(() => undefined);
    if (ready.requestReceipt === null)
      receipts
        .settingsGet()
        .then((s: { requestDefault?: boolean }) => !st.current.edits && setReceipt(!!s?.requestDefault))
        .catch(() => undefined);
    if (ready.kind === 'restore') onDirty(true);
    return () => {
      if (st.current.timer) clearTimeout(st.current.timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const canAutosave = () => st.current.autosave && !st.current.stopped && !st.current.finished;

  const buildInput = (bodyHtml?: string): SendInput => {
    const f = form.current;
    return {
      accountId: f.accountId,
      to: f.to,
      cc: f.showCc ? f.cc : '',
      bcc: f.showBcc ? f.bcc : '',
      subject: f.subject,
      html: outgoingHtml(bodyHtml ?? f.html, f.imageSize),
      attachments: f.files.map((x) => x.path),
      replyToMessageId: ready.replyToMessageId,
      ticketId: ready.ticketId,
      forwardedMessageId: ready.forwardOf,
      ...(f.receipt ? { requestReceipt: true } : {}),
    };
  };

  // The copies a save or send replaces; a restored item's own draft copy counts as saved here.
  const copies = (manual: boolean) => {
    const s = st.current;
    const r = copiesToReplace(form.current.accountId, s.opened, s.saved, manual);
    if (s.restoredDraft && !s.saved) {
      const d = s.restoredDraft;
      r.replaces = { ...(r.replaces ?? {}), ...d };
    }
    return r;
  };

  const discardCopies = async (list: Copy[]): Promise<string | null> => {
    const errors: string[] = [];
    for (const c of list) {
      try {
        await composeApi.draftDiscard(c.accountId, c.draft);
      } catch (e) {
        errors.push(translate('compose.draftDiscardFailed', { error: errorText(e) }));
      }
    }
    return errors.length ? errors.join(' ') : null;
  };

  const schedule = () => {
    const s = st.current;
    if (s.timer) clearTimeout(s.timer);
    s.timer = null;
    if (s.finished) return;
    s.timer = setTimeout(() => {
      s.timer = null;
      if (canAutosave() && s.dirty) void save(false);
    }, kAutosaveMs);
  };

  const touched = () => {
    const s = st.current;
    if (s.finished) return;
    s.edits++;
    if (!s.dirty) onDirty(true);
    s.dirty = true;
    setLastDraftMsg(null);
    schedule();
  };

  // One save at a time: a new one waits for the running one.
  const save = (manual: boolean): Promise<boolean> => {
    const run = async (): Promise<boolean> => {
      const s = st.current;
      if (s.finished) return false;
      if (!manual && !canAutosave()) return false;
      setSaving(manual ? 'manual' : 'auto');
      if (manual) setManualError(null);
      const edits = s.edits;
      const { replaces, elsewhere, takesOpened } = copies(manual);
      try {
        const r = (await composeApi.draftSave({ ...buildInput(), ...(replaces ? { replacesDraft: replaces } : {}) })) as { key?: string; warning?: string | null };
        if (takesOpened) s.opened = null;
        s.restoredDraft = null;
        if (r?.key) s.saved = { key: r.key, accountId: form.current.accountId };
        const gone = await discardCopies(elsewhere);
        setCopyNote([r?.warning, gone].filter(Boolean).join(' ') || null);
        if (s.edits === edits) {
          s.dirty = false;
          onDirty(false);
        }
        setAutoError(null);
        if (manual) setLastDraftMsg(translate('compose.draftSaved'));
        else setSavedAt(Date.now());
        return true;
      } catch (e) {
        const text = errorText(e);
        const msg = translate('compose.saveFailed', { error: text });
        if (noDraftsFolder(text)) s.stopped = true;
        if (manual) setManualError(msg);
        else setAutoError(msg);
        return false;
      } finally {
        setSaving(null);
      }
    };
    const p = st.current.chain.then(run, run);
    st.current.chain = p.catch(() => undefined);
    return p;
  };

  const stopTimer = () => {
    const s = st.current;
    if (s.timer) clearTimeout(s.timer);
    s.timer = null;
  };

  const finishWith = (f: Finish) => {
    st.current.finished = true;
    stopTimer();
    onDirty(false);
    onFinish(f);
  };

  const discard = async () => {
    const s = st.current;
    if (s.finished) return;
    const hasCopy = !!(s.opened || s.saved || s.restoredDraft);
    if (s.dirty || hasCopy) {
      const ok = await ask(translate(hasCopy ? 'compose.discardSavedConfirm' : 'compose.discardConfirm'), {
        title: translate('compose.discardTitle'),
        okLabel: translate('compose.discard'),
        cancelLabel: translate('compose.backToEditing'),
      });
      if (!ok) return;
    }
    stopTimer();
    await s.chain;
    s.finished = true;
    const list: Copy[] = [];
    if (s.opened) list.push({ accountId: s.opened.accountId, draft: { id: s.opened.id } });
    if (s.saved) list.push({ accountId: s.saved.accountId, draft: { key: s.saved.key } });
    else if (s.restoredDraft) list.push({ accountId: form.current.accountId, draft: s.restoredDraft });
    const warning = await discardCopies(list);
    finishWith({ kind: 'discarded', warning });
  };

  const settle = async (): Promise<boolean> => {
    const s = st.current;
    if (s.finished || !s.dirty) return true;
    stopTimer();
    if (canAutosave() && (await save(false))) return true;
    return ask(translate('compose.discardConfirm'), {
      title: translate('compose.discardTitle'),
      okLabel: translate('compose.discard'),
      cancelLabel: translate('compose.backToEditing'),
    });
  };

  const send = async (at?: number) => {
    const s = st.current;
    if (s.finished || sending) return;
    setVisited({ to: true, cc: true, bcc: true });
    setError(null);
    const f = form.current;
    const rows = [f.to, f.showCc ? f.cc : '', f.showBcc ? f.bcc : ''];
    if (!rows.some((r) => splitAddresses(r).length)) return setError(translate('compose.noRecipient'));
    if (rows.some((r) => firstInvalid(r))) return setError(translate('compose.fixAddresses'));
    if (!f.subject.trim()) {
      const ok = await ask(translate('compose.noSubjectConfirm'), { title: translate('compose.noSubjectTitle'), okLabel: translate('compose.send'), cancelLabel: translate('compose.back') });
      if (!ok) return;
    }
    const fields = unfilledFields(f.html);
    if (fields.length) {
      const ok = await ask(translate('compose.unfilledConfirm', { fields: fields.map((n) => `[${n}]`).join(', ') }), {
        title: translate('compose.unfilledTitle'),
        okLabel: translate('compose.send'),
        cancelLabel: translate('compose.back'),
      });
      if (!ok) return;
    }
    let bodyHtml = f.html;
    if (s.beforeSend) {
      const r = await s.beforeSend(bodyHtml, at ?? null);
      if (r === null) return;
      bodyHtml = r;
    }
    setSending(true);
    stopTimer();
    await s.chain;
    const { replaces, elsewhere } = copies(true);
    const input = { ...buildInput(bodyHtml), ...(replaces ? { replacesDraft: replaces } : {}) };
    const sent = { html: input.html, forward: ready.forwardOf !== null, scheduled: at !== undefined };
    try {
      if (at !== undefined || s.undoSeconds !== 0) {
        const r = (await outbox.queue(input, at ?? null)) as { kind?: string; sendAt?: number };
        s.finished = true;
        const gone = await discardCopies(elsewhere);
        const note = [r?.kind === 'scheduled' ? translate('compose.scheduledNote', { when: whenText(r.sendAt ?? at ?? Date.now()) }) : '', gone ?? ''].filter(Boolean).join(' ');
        finishWith({ kind: 'queued', note, sent });
      } else {
        const r = (await composeApi.sendMessage(input)) as SendResult;
        s.finished = true;
        const gone = await discardCopies(elsewhere);
        finishWith({ kind: 'sent', result: r, warning: gone, sent });
      }
    } catch (e) {
      s.finished = false;
      setSending(false);
      setError(translate(at !== undefined ? 'compose.notScheduled' : 'compose.notSent', { error: errorText(e) }));
      schedule();
    }
  };

  handle.current = {
    settle,
    saveDraft: () => {
      if (st.current.dirty && canAutosave()) void save(false);
    },
    discard,
  };

  const changeAccount = (id: number) => {
    const oldSig = signatureOf(accounts, st.current.signatureAccount);
    const newSig = signatureOf(accounts, id);
    st.current.signatureAccount = id;
    setAccountId(id);
    const current = editor ? editor.getHTML() : html;
    const r = swapSignature(current, oldSig, newSig, ready.quote, normaliseHtml);
    setSigNote(r.kept);
    if (r.body !== current) {
      setEditorValue(r.body);
      setHtml(r.body);
    }
    touched();
  };

  const addAttachments = async () => {
    try {
      const picked = await shellOps.openDialog({ multiple: true, directory: false, title: translate('compose.addAttachments') });
      const paths = (Array.isArray(picked) ? picked : picked ? [picked] : []).filter((x) => !form.current.files.some((f) => f.path === x));
      if (!paths.length) return;
      const info = (await composeApi.attachmentInfo(paths)) as FileRef[];
      setFiles((list) => [...list, ...info.filter((i) => !list.some((l) => l.path === i.path))]);
      touched();
    } catch (e) {
      setError(translate('compose.attachFailed', { error: errorText(e) }));
    }
  };

  const onKeys = useCallback(
    (r: React.KeyboardEvent) => {
      const e = r.nativeEvent;
      if (matches(e, 'compose.send')) {
        r.preventDefault();
        r.stopPropagation();
        void send();
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sending],
  );

  const attachmentBytes = useMemo(() => files.reduce((n, f) => n + (f.size || 0), 0), [files]);
  const account = accounts.find((a) => a.id === accountId);
  const accountLabel = (a: Account) => (a.name && a.name !== a.email ? `${a.name} <${a.email}>` : a.email);
  const disabled = sending;
  const keyHint = isApple() ? '⌘↵' : 'Ctrl+Enter';
  const status = sending
    ? translate('compose.sending')
    : saving === 'auto'
      ? translate('compose.savingDraft')
      : lastDraftMsg
        ? lastDraftMsg
        : autoError
          ? null
          : savedAt
            ? translate('compose.savedAt', { time: new Date(savedAt).toLocaleTimeString(localeTag(), { hour: '2-digit', minute: '2-digit' }) })
            : translate('compose.sendKeyHint', { key: keyHint });

  const aidsProps = {
    editor,
    accountId,
    replyToMessageId: ready.replyToMessageId,
    ticketId: ready.ticketId,
    to,
    subject,
    aiPrompt: ready.aiPrompt,
    disabled,
    onChange: touched,
    setBeforeSend: (fn: BeforeSend | null) => void (st.current.beforeSend = fn),
    setKeyHandler: (fn: ((e: KeyboardEvent) => boolean) | null) => void (st.current.keyHandler = fn),
    signature: signatureOf(accounts, st.current.signatureAccount),
    quote: ready.quote,
    replyMode: ready.replyMode ?? undefined,
  };

  return (
    <div className="composer" onKeyDown={onKeys}>
      <div className="compose-row">
        <label htmlFor="compose-from">{translate('compose.from')}</label>
        {accounts.length > 1 ? (
          <select id="compose-from" value={accountId} disabled={disabled} onChange={(e) => changeAccount(Number(e.target.value))}>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {accountLabel(a)}
              </option>
            ))}
          </select>
        ) : (
          <span id="compose-from" className="compose-from">{account ? accountLabel(account) : ''}</span>
        )}
      </div>
      <div className="compose-to-line">
        <RecipientField
          id="compose-to"
          label={translate('compose.to')}
          value={to}
          placeholder={translate('compose.toPlaceholder')}
          disabled={disabled}
          autoFocus={!to}
          visited={visited.to}
          onVisit={() => setVisited((v) => ({ ...v, to: true }))}
          onChange={(v) => (setTo(v), touched())}
        />
        {!showCc && (
          <button type="button" className="link" onClick={() => setShowCc(true)}>
            Cc
          </button>
        )}
        {!showBcc && (
          <button type="button" className="link" onClick={() => setShowBcc(true)}>
            Bcc
          </button>
        )}
      </div>
      {showCc && <RecipientField id="compose-cc" label="Cc" value={cc} disabled={disabled} visited={visited.cc} onVisit={() => setVisited((v) => ({ ...v, cc: true }))} onChange={(v) => (setCc(v), touched())} />}
      {showBcc && <RecipientField id="compose-bcc" label="Bcc" value={bcc} disabled={disabled} visited={visited.bcc} onVisit={() => setVisited((v) => ({ ...v, bcc: true }))} onChange={(v) => (setBcc(v), touched())} />}
      <div className="compose-row">
        <label htmlFor="compose-subject">{translate('compose.subject')}</label>
        <input id="compose-subject" type="text" value={subject} disabled={disabled} autoFocus={!!to && !subject} onChange={(e) => (setSubject(e.target.value), touched())} />
      </div>
      {(sigNote || ready.forwarded?.note || ready.draftAttachments.length > 0) && (
        <div className="compose-notes">
          {sigNote && <p className="note">{translate('compose.signatureKept')}</p>}
          {ready.forwarded?.note && <p className="note">{ready.forwarded.note}</p>}
          {ready.draftAttachments.length > 0 && <p className="note">{translate('compose.draftAttachmentsNote', { files: ready.draftAttachments.join(', ') })}</p>}
        </div>
      )}
      <RichEditor
        value={editorValue}
        editable={!disabled}
        imageDefault={imageSize}
        label={translate('compose.body')}
        onReady={(ed) => {
          setEditor(ed);
          markEditable();
          if (ready.to && ready.subject) requestAnimationFrame(() => !ed.isDestroyed && ed.commands.focus('start'));
        }}
        onKeyDown={(e) => st.current.keyHandler?.(e) ?? false}
        onChange={(h) => {
          setHtml(h);
          touched();
        }}
        extraTools={
          <>
            <ComposerAids slot="toolbar" {...aidsProps} />
            <button type="button" className="tool" title={translate('compose.addAttachment')} aria-label={translate('compose.addAttachment')} disabled={disabled} onMouseDown={(e) => e.preventDefault()} onClick={() => void addAttachments()}>
              <Icon name="paperclip" />
            </button>
          </>
        }
      >
        <ImageSizeFooter html={html} attachmentBytes={attachmentBytes} size={imageSize} onChange={(s) => (setImageSize(s), touched())} />
      </RichEditor>
      {files.length > 0 && (
        <ul className="attach-chips">
          {files.map((f) => (
            <li key={f.path} className="chip" title={f.path}>
              <Icon name="paperclip" /> {f.name} · {formatSize(f.size)}
              <button
                type="button"
                className="chip-x"
                disabled={disabled}
                aria-label={translate('compose.removeAttachment', { name: f.name })}
                title={translate('compose.removeAttachment', { name: f.name })}
                onClick={() => (setFiles((l) => l.filter((x) => x.path !== f.path)), touched())}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <ComposerAids slot="panel" {...aidsProps} />
      {error && <div className="err" role="alert">{error}</div>}
      {manualError && <div className="err" role="alert">{manualError}</div>}
      {copyNote && <p className="note">{copyNote}</p>}
      <div className="compose-foot">
        <span className={autoError && !sending && saving !== 'auto' && !lastDraftMsg ? 'compose-status err' : 'compose-status'} role="status">
          {status ?? autoError}
        </span>
        {receipt && <span className="receipt-on" title={translate('compose.receiptHint')}>{translate('compose.receiptOn')}</span>}
        <span className="foot-gap" />
        {allowDiscard && (
          <button type="button" className="secondary" disabled={disabled} onClick={() => void discard()}>
            {translate('compose.discard')}
          </button>
        )}
        <button type="button" className="secondary" disabled={disabled || saving === 'manual'} title={translate('compose.saveDraftTitle')} onClick={() => void save(true)}>
          {saving === 'manual' ? translate('compose.savingShort') : translate('compose.saveDraft')}
        </button>
        <span className="send-group">
          <button type="button" className="primary" disabled={disabled} onClick={() => void send()}>
            <Icon name="send" /> {translate('compose.send')}
          </button>
          <SendLaterMenu disabled={disabled} onPick={(at) => void send(at)} receipt={{ on: receipt, toggle: () => (setReceipt((r) => !r), touched()) }} />
        </span>
      </div>
    </div>
  );
}
