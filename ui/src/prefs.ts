// Per-machine appearance preferences in local storage (shared by both windows): theme, accent,
// skin, text size and list density. Reading never fails (defaults), writing is never required.
import { applyWindowTheme, setUiZoom } from './api';

const kSkins = ['standard', 'graphite', 'mist', 'ocean', 'mint', 'forest', 'paper', 'sepia', 'heather', 'dusk', 'copper', 'contrast'];
const kAccents = ['blue', 'violet', 'green', 'orange', 'graphite'];

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storedTheme(): 'light' | 'dark' | 'system' {
  const v = read('quillmar.theme');
  return v === 'light' || v === 'dark' ? v : 'system';
}

export function storedSkin(): string {
  const v = read('quillmar.skin');
  return v && kSkins.includes(v) ? v : 'standard';
}

export function storedAccent(): string {
  const v = read('quillmar.accent');
  return v && kAccents.includes(v) ? v : 'blue';
}

export function zoomOf(fontSize: string | null): number {
  return fontSize === 'small' ? 0.9 : fontSize === 'large' ? 1.12 : 1;
}

function applyAccent(root: HTMLElement): void {
  const accent = storedAccent();
  if (accent === 'blue') root.removeAttribute('data-accent');
  else root.setAttribute('data-accent', accent);
}

function applySkin(root: HTMLElement): void {
  const skin = storedSkin();
  if (skin === 'standard') root.removeAttribute('data-skin');
  else root.setAttribute('data-skin', skin);
}

function applyDensity(root: HTMLElement): void {
  root.setAttribute('data-density', read('quillmar.density') === 'compact' ? 'compact' : 'comfortable');
}

// Start steps 1 and 2: appearance, then density, each following the other window's changes.
export function startAppearance(): void {
  const root = document.documentElement;
  applyWindowTheme(storedTheme()).catch(() => undefined);
  applyAccent(root);
  applySkin(root);
  setUiZoom(zoomOf(read('quillmar.fontSize'))).catch(() => undefined);
  window.addEventListener('storage', (event) => {
    if (event.key === 'quillmar.accent' || event.key === null) applyAccent(root);
    if (event.key === 'quillmar.skin' || event.key === null) {
      applySkin(root);
      window.dispatchEvent(new Event('quillmar:skin'));
    }
  });
}

export function startDensity(): void {
  const root = document.documentElement;
  applyDensity(root);
  window.addEventListener('storage', (event) => {
    if (event.key === 'quillmar.density' || event.key === null) applyDensity(root);
  });
}
