// A button with a pop-up menu that closes on a click outside or Escape.
import { useEffect, useRef, useState, type ReactNode } from 'react';

interface Props {
  label: ReactNode;
  title?: string;
  ariaLabel?: string;
  className?: string;
  disabled?: boolean;
  pressed?: boolean;
  children: (close: () => void) => ReactNode;
}

export function Menu({ label, title, ariaLabel, className = 'secondary', disabled, pressed, children }: Props) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener('mousedown', down);
    window.addEventListener('keydown', key, true);
    const t = window.setTimeout(() => box.current?.querySelector<HTMLElement>('.menu input, .menu button, .menu select')?.focus(), 0);
    return () => {
      document.removeEventListener('mousedown', down);
      window.removeEventListener('keydown', key, true);
      window.clearTimeout(t);
    };
  }, [open]);
  return (
    <div className="menuwrap" ref={box}>
      <button
        type="button"
        className={[className, pressed ? 'on' : ''].filter(Boolean).join(' ')}
        title={title}
        aria-label={ariaLabel}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        {label}
      </button>
      {open && (
        <div className="menu" role="menu">
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}
