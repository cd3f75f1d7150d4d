import { useEffect, useRef, useState, type ReactNode } from 'react';
import { shellOps } from '../api';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';
import { pushOverlay } from './shortcuts';

interface Props {
  title: string;
  children?: ReactNode;
  confirmLabel: string;
  // What the confirm button reads while the action runs, where the page names it.
  busyLabel?: string;
  danger?: boolean;
  extra?: { label: string; run: () => Promise<unknown> | unknown };
  onConfirm: () => Promise<unknown> | unknown;
  onClose: () => void;
}

// A modal card: Cancel, an optional extra button and the confirm button. While an action runs
// every button is disabled; success closes, a failure shows inside.
export function ConfirmDialog({ title, children, confirmLabel, busyLabel, danger, extra, onConfirm, onClose }: Props) {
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
            {translate('common.cancel')}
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

// The operating system's message box: true only when the OK (or Yes) button was chosen.
export async function ask(message: string, options: { title: string; kind?: string; okLabel?: string; cancelLabel?: string }): Promise<boolean> {
  const yesNo = !options.okLabel;
  const ok = options.okLabel ?? translate('common.yes');
  const buttons = yesNo ? ('YesNo' as const) : { OkCancelCustom: [ok, options.cancelLabel ?? translate('common.cancel')] as [string, string] };
  try {
    const chosen = await shellOps.message(message, options.title, options.kind ?? 'warning', buttons);
    return yesNo ? chosen === translate('common.yes') || chosen === 'Yes' || chosen === 'Tak' : chosen === ok;
  } catch {
    return false;
  }
}
