// The outbox bar above the toasts: messages in their undo delay with the count down, and the
// notices of sent or failed messages.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { onEvent, outbox } from '../api';
import { errorText } from '../api/errorText';
import { holdSubscription } from '../api/subscribe';
import { emitWindow } from '../api/windowEvents';
import { translate } from '../i18n';
import { Icon } from '../shell/Icon';
import { plainNotice, secondsLeft, type OutboxItem, type OutboxNotice, type OutboxState } from './status';

export * from './status';

interface OutboxCtx {
  state: OutboxState;
  reload: () => void;
}

const Ctx = createContext<OutboxCtx>({ state: { items: [], notices: [], offset: 0 }, reload: () => undefined });
export const useOutbox = () => useContext(Ctx);

export function OutboxStatusProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<OutboxState>({ items: [], notices: [], offset: 0 });
  const asked = useRef(0);
  const reload = useCallback(() => {
    const n = ++asked.current;
    outbox
      .status()
      .then((r: { items?: OutboxItem[]; notices?: OutboxNotice[]; now?: number }) => {
        if (n !== asked.current) return;
        setState({ items: r?.items ?? [], notices: r?.notices ?? [], offset: typeof r?.now === 'number' ? r.now - Date.now() : 0 });
      })
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    reload();
    const offOutbox = holdSubscription(() => onEvent.outboxChanged(reload));
    const offProfile = holdSubscription(() => onEvent.profileChanged(reload));
    const t = setInterval(reload, 30_000);
    return () => {
      offOutbox();
      offProfile();
      clearInterval(t);
    };
  }, [reload]);
  return <Ctx.Provider value={{ state, reload }}>{children}</Ctx.Provider>;
}

// In the quotation marks of the UI language.
const kNoticeMs = 5000;

export const subjectText = (s: string) => (s ? translate('common.quoted', { text: s }) : translate('compose.noSubject'));

export function OutboxBar({ onRestore }: { onRestore: (r: { input: unknown; files: unknown }) => void }) {
  const { state, reload } = useOutbox();
  // A tick re-renders while a count runs; the time itself is read at each render, never kept.
  const [, setTick] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const rows = state.items.filter((i) => i.kind === 'undo' && i.status !== 'failed' && i.status !== 'sent');
  const counting = rows.length > 0;

  useEffect(() => {
    if (!counting) return;
    const t = setInterval(() => setTick((n) => n + 1), 250);
    return () => clearInterval(t);
  }, [counting]);

  // Plain sent notices go away by themselves 5 seconds after they first show: one timer per
  // notice, kept across the reloads that every outbox change brings (a reload must not restart
  // or cancel it), and dropped only when the notice is gone or the bar leaves.
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const shown = new Set(state.notices.map((n) => n.id));
    for (const [id, t] of timers.current) {
      if (shown.has(id)) continue;
      clearTimeout(t);
      timers.current.delete(id);
    }
    for (const n of state.notices) {
      if (!plainNotice(n) || timers.current.has(n.id)) continue;
      timers.current.set(
        n.id,
        setTimeout(() => void outbox.noticeDismiss(n.id).then(reload, () => undefined), kNoticeMs),
      );
    }
  }, [state.notices, reload]);
  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const t of all.values()) clearTimeout(t);
      all.clear();
    };
  }, []);

  const undo = async (id: number) => {
    setError(null);
    try {
      const r = (await outbox.takeBack(id)) as { input: unknown; files: unknown };
      onRestore(r);
    } catch (e) {
      setError(translate('compose.undoFailed', { error: errorText(e) }));
    }
    reload();
  };

  if (!rows.length && !state.notices.length && !error) return null;
  const now = Date.now();
  return (
    <div className="outbox-bar" role="region" aria-label={translate('compose.outbox')}>
      {rows.map((i) => {
        const left = secondsLeft(i.sendAt, now, state.offset);
        const waiting = i.status === 'waiting' && left > 0;
        return (
          <div key={i.id} className="outbox-row" role="status">
            <Icon name="send" />
            <span className="outbox-text">
              {waiting ? translate('compose.outboxSendingIn', { seconds: left }) : translate('compose.outboxSending')} · {subjectText(i.subject)} {translate('compose.outboxTo', { to: i.to })}
            </span>
            {waiting && (
              <>
                <button type="button" className="secondary" title={translate('compose.sendNowTitle')} onClick={() => void outbox.sendNow(i.id).catch((e: unknown) => setError(errorText(e)))}>
                  {translate('compose.sendNow')}
                </button>
                <button type="button" className="primary" title={translate('compose.undoTitle')} onClick={() => void undo(i.id)}>
                  {translate('common.undo')}
                </button>
              </>
            )}
          </div>
        );
      })}
      {state.notices.map((n) => (
        <div key={`n${n.id}`} className={plainNotice(n) ? 'outbox-notice' : 'outbox-notice warn'} role="status">
          <div className="outbox-text">
            {n.sent
              ? `${translate(n.late ? 'compose.sentLate' : 'compose.sentSubject', { subject: subjectText(n.subject) })}${n.savedToSent ? ` ${translate('compose.sentCopy')}` : ''}`
              : translate('compose.notSentScheduled', { subject: subjectText(n.subject) })}
            {!n.sent && (
              <>
                {' '}
                <button type="button" className="link" onClick={() => emitWindow('navigate', 'zaplanowane')}>
                  {translate('compose.showScheduled')}
                </button>
              </>
            )}
            {n.text && <div className="notice-sub">{n.text}</div>}
            {n.sentFolderAccount != null && (
              <button type="button" className="link" onClick={() => emitWindow('navigate', `ustawienia/foldery/${n.sentFolderAccount}`)}>
                {translate('settings.rolesPickSent')}
              </button>
            )}
          </div>
          <button type="button" className="toast-x" aria-label={translate('compose.closeNotice')} title={translate('compose.closeNotice')} onClick={() => void outbox.noticeDismiss(n.id).catch(() => undefined)}>
            ×
          </button>
        </div>
      ))}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
