// The round initials avatar; colours go through the style object (the page allows no style
// markup), following the page's light or dark scheme.
import { useEffect, useState } from 'react';
import { avatarColors, initials } from './initials';

function pageIsDark(): boolean {
  if (typeof document === 'undefined') return false;
  const el = document.documentElement;
  const scheme = el.dataset.scheme ?? el.dataset.theme;
  if (scheme === 'dark') return true;
  if (scheme === 'light') return false;
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

export function useDarkScheme(): boolean {
  const [dark, setDark] = useState(pageIsDark);
  useEffect(() => {
    const update = () => setDark(pageIsDark());
    const mq = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    mq?.addEventListener?.('change', update);
    window.addEventListener('quillmar:theme', update);
    return () => {
      mq?.removeEventListener?.('change', update);
      window.removeEventListener('quillmar:theme', update);
    };
  }, []);
  return dark;
}

interface Props {
  name?: string | null;
  address?: string | null;
  colorKey?: string;
  size?: 'big' | 'list' | 'normal';
  title?: string;
  onClick?: () => void;
}

export function InitialsAvatar({ name, address, colorKey, size = 'normal', title, onClick }: Props) {
  const dark = useDarkScheme();
  const key = colorKey ?? address ?? name ?? '';
  const colors = avatarColors(key, dark);
  const text = initials(name, address);
  const cls = size === 'big' ? 'ini big' : size === 'list' ? 'ini list' : 'ini';
  const paint = (el: HTMLElement | null) => {
    if (!el) return;
    el.style.background = colors.background;
    el.style.color = colors.color;
  };
  if (onClick)
    return (
      <button type="button" className={cls} ref={paint} title={title} aria-label={title} onClick={(e) => { e.stopPropagation(); onClick(); }}>
        {text}
      </button>
    );
  return (
    <span className={cls} ref={paint} title={title} aria-hidden={title ? undefined : true}>
      {text}
    </span>
  );
}
