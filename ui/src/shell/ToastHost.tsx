import { useEffect, useState, type ReactNode } from 'react';
import { profiles } from '../api';
import { holdSubscription } from '../api/subscribe';
import { onEvent } from '../api';
import { translate } from '../i18n';
import { Icon } from './Icon';
import { keyLine, matches, modalOpen, isEditable } from './shortcuts';
import { setToastHostMounted, toastStack, type Toast } from './toasts';
import { noteKeyboardUndo, setPageUndo } from './undo';

// The toast column at the bottom of the window, and the keys and events that act on it.
export function ToastHost({ children }: { children?: ReactNode }) {
  const [items, setItems] = useState<Toast[]>(toastStack.items);

  useEffect(() => {
    setToastHostMounted(true);
    const off = toastStack.subscribe(setItems);
    setPageUndo(() => {
      if (!modalOpen()) toastStack.undoNewest();
    });
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || !matches(e, 'app.undo') || isEditable(e.target) || modalOpen()) return;
      if (toastStack.undoNewest()) {
        noteKeyboardUndo();
        e.preventDefault();
      }
    };
    // Closing or reloading the window: what is still pending happens now.
    const onHide = () => void toastStack.flushCommits();
    window.addEventListener('keydown', onKey);
    window.addEventListener('pagehide', onHide);
    // A profile change this page did not make (the panel, auto-lock): the old profile's pending
    // actions must not reach the new one.
    const offProfile = holdSubscription(() => onEvent.profileChanged(() => toastStack.dropCommits()));
    return () => {
      setToastHostMounted(false);
      off();
      setPageUndo(null);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('pagehide', onHide);
      offProfile();
    };
  }, []);

  return (
    <>
      {children}
      <div className="toast-stack">
        {items.map((t) => (
          <div key={t.id} className={t.bad ? 'undo-toast bad' : 'undo-toast'} role={t.bad ? 'alert' : 'status'}>
            <Icon name={t.icon ?? (t.bad ? 'important' : 'check')} />
            <span className="toast-text">{t.busy ? translate('shell.undoing') : t.text}</span>
            {!t.bad && (t.undo || t.commit) && (
              <button type="button" className="toast-undo" disabled={t.busy} title={translate('shell.undoKey', { key: keyLine('app.undo') })} onClick={() => void toastStack.undo(t.id)}>
                {translate('common.undo')}
              </button>
            )}
            <button type="button" className="toast-x" aria-label={translate('shell.dismissToast')} title={translate('shell.dismissToast')} onClick={() => toastStack.finalise(t.id)}>
              ×
            </button>
          </div>
        ))}
      </div>
    </>
  );
}

// Changing the core's profile from this page: pending commits run (and finish) first, so they
// reach the profile they were meant for.
export async function switchProfile(id: string, auth?: { password: string } | null) {
  await toastStack.flushCommits();
  return profiles.switchTo(id, auth ?? null);
}

export async function lockProfile() {
  await toastStack.flushCommits();
  return profiles.lock();
}
