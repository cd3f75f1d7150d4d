import { createElement, useEffect, useRef, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { shellOps } from '../api';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';
import { pushOverlay } from './shortcuts';

interface Props {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  // What the confirm button reads while the action runs, where the page names it.
  busyLabel?: string;
  danger?: boolean;
  extra?: { label: string; run: () => Promise<unknown> | unknown };
  onConfirm: () => Promise<unknown> | unknown;
  onClose: () => void;
}

// A modal card: Cancel, an optional extra button and the confirm button. While an action runs
// every button is disabled; success closes, a failure shows inside.
export function ConfirmDialog({ title, children, confirmLabel, cancelLabel, busyLabel, danger, extra, onConfirm, onClose }: Props) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const busyRef = useRef(false);
  busyRef.current = busy;

  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    card.current?.querySelector<HTMLElement>('button.primary, button')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busyRef.current) {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, [onClose]);

  const run = async (action: () => Promise<unknown> | unknown) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div className="dlg" role="dialog" aria-modal="true" aria-label={title} ref={card}>
        <h2>{title}</h2>
        <div className="dlg-body">{children}</div>
        {error && <div className="err" role="alert">{error}</div>}
        <div className="dlg-foot">
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {cancelLabel ?? translate('common.cancel')}
          </button>
          {extra && (
            <button type="button" className="secondary" disabled={busy} onClick={() => void run(extra.run)}>
              {extra.label}
            </button>
          )}
          <button type="button" className={danger ? 'primary danger' : 'primary'} disabled={busy} onClick={() => void run(onConfirm)}>
            {busy ? (busyLabel ?? translate('tickets.wait')) : confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

type AskOptions = { title: string; kind?: string; okLabel?: string; cancelLabel?: string };

// The operating system's message box: true only when the OK (or Yes) button was chosen. When the
// shell cannot show one, the same question comes as the page's own dialog, so the action it
// guards neither goes ahead unasked nor silently does nothing.
export async function ask(message: string, options: AskOptions): Promise<boolean> {
  const yesNo = !options.okLabel;
  const ok = options.okLabel ?? translate('common.yes');
  const buttons = yesNo ? ('YesNo' as const) : { OkCancelCustom: [ok, options.cancelLabel ?? translate('common.cancel')] as [string, string] };
  try {
    const chosen = await shellOps.message(message, options.title, options.kind ?? 'warning', buttons);
    return yesNo ? chosen === translate('common.yes') || chosen === 'Yes' || chosen === 'Tak' : chosen === ok;
  } catch {
    return askInPage(message, { ...options, okLabel: ok, cancelLabel: options.cancelLabel ?? translate(yesNo ? 'common.no' : 'common.cancel') });
  }
}

function askInPage(message: string, options: AskOptions & { okLabel: string; cancelLabel: string }): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    let answer = false;
    const onClose = () => {
      resolve(answer);
      // Unmounted after the click that closed it has been handled.
      setTimeout(() => {
        root.unmount();
        host.remove();
      }, 0);
    };
    root.render(
      createElement(ConfirmDialog, {
        title: options.title,
        confirmLabel: options.okLabel,
        cancelLabel: options.cancelLabel,
        onConfirm: () => void (answer = true),
        onClose,
        children: createElement('p', null, message),
      }),
    );
  });
}
