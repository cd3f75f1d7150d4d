// SidebarContextMenu: the menu of a sidebar row or of the sidebar's background, at the pointer.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { menuPlace, nextEnabled, tidy, type MenuItem } from './menu';

export function SidebarContextMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  const list = tidy(items);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  const [focus, setFocus] = useState(() => nextEnabled(list, -1, 1));

  useLayoutEffect(() => {
    const h = ref.current?.offsetHeight ?? 0;
    setPos(menuPlace(x, y, window.innerWidth, window.innerHeight, h));
  }, [x, y]);

  useEffect(() => {
    if (focus >= 0) ref.current?.querySelector<HTMLElement>(`[data-mi="${focus}"]`)?.focus();
  }, [focus]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const blur = () => onClose();
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('blur', blur);
    };
  }, [onClose]);

  return (
    <div
      className="sb-menu"
      role="menu"
      ref={(el) => {
        ref.current = el;
        // Through the style object: the page's policy allows no style markup.
        if (el) {
          el.style.left = `${pos.left}px`;
          el.style.top = `${pos.top}px`;
        }
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          onClose();
        } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          setFocus((f) => nextEnabled(list, f, e.key === 'ArrowDown' ? 1 : -1));
        }
      }}
    >
      {list.map((it, i) => {
        if (it.kind === 'sep') return <div key={i} className="sb-menu-sep" role="separator" />;
        if (it.kind === 'head') return <div key={i} className="sb-menu-head">{it.label}</div>;
        return (
          <button
            key={i}
            type="button"
            data-mi={i}
            role={it.radio ? 'menuitemradio' : it.checked !== undefined ? 'menuitemcheckbox' : 'menuitem'}
            aria-checked={it.checked === undefined ? undefined : it.checked}
            aria-disabled={it.disabled || undefined}
            aria-label={it.muted && it.title ? `${it.label}: ${it.title}` : undefined}
            className={`sb-menu-item${it.disabled || it.muted ? ' disabled' : ''}${it.danger ? ' danger' : ''}`}
            title={it.title}
            tabIndex={-1}
            onClick={() => {
              onClose();
              if (!it.disabled) it.onSelect();
            }}
          >
            <span className="sb-menu-tick" aria-hidden="true">{it.checked ? '✓' : ''}</span>
            {it.label}
          </button>
        );
      })}
    </div>
  );
}
