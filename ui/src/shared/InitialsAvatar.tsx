// The round initials avatar; colours go through the style object (the page allows no style
// markup), following the page's light or dark scheme.
import { useSyncExternalStore } from 'react';
import { avatarColors, initials } from './initials';

function pageIsDark(): boolean {
  if (typeof document === 'undefined') return false;
  const el = document.documentElement;
  const scheme = el.dataset.scheme ?? el.dataset.theme;
  if (scheme === 'dark') return true;
  if (scheme === 'light') return false;
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

// One subscription for the whole page: a list mounts many avatars, and asking the media query
// for each costs more than drawing it.
const schemeListeners = new Set<() => void>();
let schemeDark: boolean | null = null;
function subscribeScheme(fn: () => void): () => void {
  if (schemeListeners.size === 0) {
    schemeDark = pageIsDark();
    const update = () => {
      schemeDark = pageIsDark();
      schemeListeners.forEach((l) => l());
    };
    const mq = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    mq?.addEventListener?.('change', update);
    window.addEventListener('quillmar:theme', update);
    stopScheme = () => {
      mq?.removeEventListener?.('change', update);
      window.removeEventListener('quillmar:theme', update);
    };
  }
  schemeListeners.add(fn);
  return () => {
    schemeListeners.delete(fn);
    if (schemeListeners.size === 0) {
      stopScheme();
      schemeDark = null;
    }
  };
}
let stopScheme = () => undefined as void;
const schemeNow = () => schemeDark ?? pageIsDark();

export function useDarkScheme(): boolean {
  return useSyncExternalStore(subscribeScheme, schemeNow, () => false);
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
