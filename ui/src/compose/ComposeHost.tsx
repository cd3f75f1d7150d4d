// The composer host: one request at a time, as a modal dialog or minimised to a dock bar, the
// notices after sending, and the outbox bar above the toasts.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { emitWindow, useWindowEvent } from '../api/windowEvents';
import { useApp } from '../frame/AppContext';
import { translate } from '../i18n';
import { matches, overlayState } from '../shell/shortcuts';
import { OutboxBar, OutboxStatusProvider } from '../outbox/OutboxBar';
import { Composer, type ComposerHandle } from './Composer';
import { setComposeHandler, setComposeOpen } from './host';
import { loadCompose, type LoadPhase } from './loader';
import type { ComposeReady, ComposeRequest, FileRef, Finish, SendInput } from './types';
import './compose.css';

type Load = { phase: LoadPhase } | { ready: ComposeReady } | { error: string } | { noAccount: true };

interface Notice {
  id: number;
  text: string;
  warn: boolean;
  sentFolderAccount?: number | null;
}

export function titleOf(r: ComposeReady | null): string {
  if (!r) return translate('compose.newMessage');
  switch (r.kind) {
    case 'restore':
      return translate('compose.titleRestored');
    case 'draft':
      return translate('compose.titleDraft');
    case 'asNew':
      return translate('compose.titleAsNew');
    case 'forward':
      return translate('compose.forward');
    case 'reply':
      return translate(r.replyMode === 'replyAll' ? 'compose.modeReplyAll' : 'compose.modeReply');
    default:
      return translate('compose.newMessage');
  }
}

let noticeIds = 0;

export function ComposeHost({ children }: { children?: ReactNode }) {
  const app = useApp();
  const accounts = useRef(app.accounts);
  accounts.current = app.accounts;
  const [current, setCurrent] = useState<{ n: number; load: Load } | null>(null);
  const [minimised, setMinimised] = useState(false);
  const [subject, setSubject] = useState('');
  const [notices, setNotices] = useState<Notice[]>([]);
  const handle = useRef<ComposerHandle | null>(null);
  const serial = useRef(0);
  const dialog = useRef<HTMLDivElement>(null);

  // Requests take turns only while the open composer is settled (which may ask); preparing the
  // next one runs on its own, and a request that came later wins over one still preparing.
  const turns = useRef<Promise<unknown>>(Promise.resolve());
  const open = useCallback((req: ComposeRequest) => {
    const run = async () => {
      if (handle.current && !(await handle.current.settle())) return;
      handle.current = null;
      const n = ++serial.current;
      setNotices([]);
      setMinimised(false);
      setSubject('');
      setCurrent({ n, load: { phase: 'preparing' } });
      void loadCompose(req, accounts.current, (phase) => serial.current === n && setCurrent({ n, load: { phase } })).then((r) => serial.current === n && setCurrent({ n, load: r }));
    };
    turns.current = turns.current.then(run, run);
    return turns.current;
  }, []);

  useEffect(() => {
    setComposeHandler((r) => void open(r));
    return () => setComposeHandler(null);
  }, [open]);

  const shown = !!current && !minimised;
  useEffect(() => {
    overlayState.composerOpen = shown;
    setComposeOpen(!!current);
    return () => {
      overlayState.composerOpen = false;
    };
  }, [shown, current]);

  const close = useCallback(async () => {
    if (handle.current && !(await handle.current.settle())) return;
    handle.current = null;
    serial.current++;
    setCurrent(null);
  }, []);

  const minimise = useCallback(() => {
    if (!current) return;
    handle.current?.saveDraft();
    setMinimised(true);
  }, [current]);
  useWindowEvent('compose-minimize', minimise);

  const push = (n: Omit<Notice, 'id'>, ms: number | null) => {
    const id = ++noticeIds;
    setNotices((l) => [...l, { ...n, id }]);
    if (ms !== null) setTimeout(() => setNotices((l) => l.filter((x) => x.id !== id)), ms);
  };

  const finish = (f: Finish) => {
    handle.current = null;
    serial.current++;
    setCurrent(null);
    setMinimised(false);
    if (f.kind === 'sent') {
      const warning = [f.result.warning, f.warning].filter(Boolean).join(' ');
      const text = `${translate('compose.sent')}${f.result.savedToSent ? ` ${translate('compose.sentCopy')}` : ''}${warning ? ` ${warning}` : ''}`;
      push({ text, warn: !!warning, sentFolderAccount: f.result.sentFolderAccount }, warning ? null : 5000);
    } else if (f.kind === 'queued' && f.note) push({ text: f.note, warn: false }, 8000);
    else if (f.kind === 'discarded' && f.warning) push({ text: f.warning, warn: true }, null);
  };

  // Focus moves into the dialog and comes back where it was. Escape closes from anywhere while
  // the dialog shows (also while it is still preparing): fields that use Escape themselves stop
  // it, and a dialog above the composer takes it first.
  const closing = useRef(false);
  useEffect(() => {
    if (!shown) return;
    const before = document.activeElement as HTMLElement | null;
    if (dialog.current && !dialog.current.contains(document.activeElement)) dialog.current.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing || !matches(e, 'compose.close') || document.querySelector('.dlg-overlay')) return;
      e.preventDefault();
      if (closing.current) return;
      closing.current = true;
      void close().finally(() => (closing.current = false));
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (before && document.contains(before)) before.focus();
    };
  }, [shown, close]);

  const onKeys = (r: React.KeyboardEvent) => {
    const e = r.nativeEvent;
    if (e.key === 'Tab' && !r.defaultPrevented && dialog.current) {
      // Focus stays inside the dialog: Tab past the last control comes back to the first.
      const list = [...dialog.current.querySelectorAll<HTMLElement>('button, input, select, textarea, [contenteditable="true"], [tabindex]:not([tabindex="-1"])')].filter(
        (el) => !(el as HTMLButtonElement).disabled && el.offsetParent !== null,
      );
      if (!list.length) return;
      const at = list.indexOf(document.activeElement as HTMLElement);
      if (!e.shiftKey && at === list.length - 1) {
        r.preventDefault();
        list[0].focus();
      } else if (e.shiftKey && at === 0) {
        r.preventDefault();
        list[list.length - 1].focus();
      }
    }
  };

  // The notices stand above the toast column, whatever its height.
  const noticesBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const toasts = document.querySelector<HTMLElement>('.toast-stack');
    const box = noticesBox.current;
    if (!toasts || !box || typeof ResizeObserver === 'undefined') return;
    const place = () => (box.style.bottom = `${18 + (toasts.offsetHeight ? toasts.offsetHeight + 8 : 0)}px`);
    const ro = new ResizeObserver(place);
    ro.observe(toasts);
    place();
    return () => ro.disconnect();
  }, []);

  const load = current?.load;
  const ready = load && 'ready' in load ? load.ready : null;
  const title = titleOf(ready);

  return (
    <OutboxStatusProvider>
      {children}
      {current && (
        <div className={minimised ? 'compose-overlay compose-min' : 'compose-overlay'} hidden={minimised} onKeyDown={onKeys}>
          <div className="compose-dialog" role="dialog" aria-modal="true" aria-label={translate('compose.newMessage')} ref={dialog} tabIndex={-1}>
            <header className="compose-head">
              <h2>{title}</h2>
              <span className="foot-gap" />
              <button type="button" className="icon-btn" title={translate('compose.minimizeTitle')} aria-label={translate('compose.minimize')} onClick={minimise}>
                —
              </button>
              <button type="button" className="icon-btn" title={translate('compose.closeTitle')} aria-label={translate('common.close')} onClick={() => void close()}>
                ×
              </button>
            </header>
            {load && 'phase' in load && <p className="compose-wait" role="status">{translate(load.phase === 'fetching' ? 'compose.fwdFetching' : 'compose.preparing')}</p>}
            {load && 'error' in load && <div className="err" role="alert">{load.error}</div>}
            {load && 'noAccount' in load && <p className="compose-wait">{translate('compose.noAccount')}</p>}
            {ready && (
              <Composer
                key={current.n}
                ready={ready}
                accounts={app.accounts}
                allowDiscard
                handle={handle}
                onDirty={() => undefined}
                onSubject={setSubject}
                onFinish={finish}
              />
            )}
          </div>
        </div>
      )}
      {current && minimised && (
        <div className="compose-dock" role="region" aria-label={translate('compose.minimizedLabel')}>
          <span className="dock-text">
            <b>{title}:</b> {subject || translate('compose.noSubject')}
          </span>
          <button type="button" className="primary" onClick={() => setMinimised(false)}>
            {translate('compose.backToWriting')}
          </button>
          <button type="button" className="icon-btn" title={translate('compose.discardMessage')} aria-label={translate('compose.discardMessage')} onClick={() => void handle.current?.discard()}>
            ×
          </button>
        </div>
      )}
      <div className="compose-notices" ref={noticesBox}>
        <OutboxBar onRestore={(r) => void open({ restore: { input: r.input as SendInput, files: (r.files as FileRef[]) ?? [] } })} />
        {notices.map((n) => (
          <div key={n.id} className={n.warn ? 'outbox-notice warn' : 'outbox-notice'} role="status">
            <div className="outbox-text">
              {n.text}
              {n.sentFolderAccount != null && (
                <>
                  {' '}
                  <button type="button" className="link" onClick={() => emitWindow('navigate', `ustawienia/foldery/${n.sentFolderAccount}`)}>
                    {translate('settings.rolesPickSent')}
                  </button>
                </>
              )}
            </div>
            <button type="button" className="toast-x" aria-label={translate('compose.closeNotice')} title={translate('compose.closeNotice')} onClick={() => setNotices((l) => l.filter((x) => x.id !== n.id))}>
              ×
            </button>
          </div>
        ))}
      </div>
    </OutboxStatusProvider>
  );
}
