// The one modal card of the page besides the confirmation: a title, a body, an error line and
// buttons over a dimmed overlay. Escape and the overlay close it unless something runs; focus
// returns where it was. The folder dialogs, the settings editors and the sidebar's forms use it.
import { useEffect, useRef, type ReactNode } from 'react';
import { pushOverlay } from './shortcuts';
import './modal.css';

export function ModalDialog({ title, children, error, footer, onClose, busy, wide }: { title: string; children: ReactNode; error?: string | null; footer: ReactNode; onClose: () => void; busy?: boolean; wide?: boolean }) {
  const card = useRef<HTMLDivElement>(null);
  const busyRef = useRef(busy);
  busyRef.current = busy;
  // The owner's callback may be a new function on every render; the focus is taken, and the
  // overlay counted, once for the dialog's life, so a re-render never pulls the focus back.
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    const first = card.current?.querySelector<HTMLElement>('[data-autofocus]') ?? card.current?.querySelector<HTMLElement>('.dlg-foot button.secondary, .dlg-foot button');
    first?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busyRef.current) {
        e.preventDefault();
        closeRef.current();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, []);
  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && !busyRef.current && closeRef.current()}>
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
