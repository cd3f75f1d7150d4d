// The frame of the folder dialogs: a modal card with a title, a body, an error line and buttons.
// Escape and the backdrop close it unless something runs; focus returns where it was.
import { useEffect, useRef, type ReactNode } from 'react';
import { pushOverlay } from '../../shell/shortcuts';
import './dialogs.css';

export function Dialog({ title, children, error, footer, onClose, busy, wide }: { title: string; children: ReactNode; error?: string | null; footer: ReactNode; onClose: () => void; busy?: boolean; wide?: boolean }) {
  const card = useRef<HTMLDivElement>(null);
  const busyRef = useRef(busy);
  busyRef.current = busy;
  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    const first = card.current?.querySelector<HTMLElement>('[data-autofocus]') ?? card.current?.querySelector<HTMLElement>('.dlg-foot button.secondary, .dlg-foot button');
    first?.focus();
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
  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && !busyRef.current && onClose()}>
      <div className={wide ? 'dlg fdlg wide' : 'dlg fdlg'} role="dialog" aria-modal="true" aria-label={title} ref={card}>
        <h2>{title}</h2>
        <div className="dlg-body">{children}</div>
        {error && (
          <div className="err" role="alert">
            {error}
          </div>
        )}
        <div className="dlg-foot">{footer}</div>
      </div>
    </div>
  );
}
