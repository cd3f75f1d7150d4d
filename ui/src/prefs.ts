// Per-machine preferences in the web view's storage: local storage (shared by both windows) for
// the lasting ones, session storage for one window's states. Reading never fails (a missing or
// foreign value gives the default) and writing never fails (a refused write is dropped; the
// preference still applies to this page). Keys that change what other parts draw announce it
// with a window event.
import { applyWindowTheme, setUiZoom } from './api';
import { emitWindow } from './api/windowEvents';

export const kSkins = ['standard', 'graphite', 'mist', 'ocean', 'mint', 'forest', 'paper', 'sepia', 'heather', 'dusk', 'copper', 'contrast'] as const;
export const kAccents = ['blue', 'violet', 'green', 'orange', 'graphite'] as const;
export const kAccentSwatch: Record<Accent, string> = {
  blue: '#2f7cf6',
  violet: '#7a4fd6',
  green: '#1e8a4c',
  orange: '#d0610c',
  graphite: '#575e6e',
};
export type Skin = (typeof kSkins)[number];
export type Accent = (typeof kAccents)[number];
export type Theme = 'light' | 'dark' | 'system';
export type FontSize = 'small' | 'normal' | 'large';
export type Density = 'comfortable' | 'compact';

function store(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

export function read(key: string, kind: 'local' | 'session' = 'local'): string | null {
  try {
    return store(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write(key: string, value: string | null, kind: 'local' | 'session' = 'local'): void {
  try {
    if (value === null) store(kind)?.removeItem(key);
    else store(kind)?.setItem(key, value);
  } catch {
    // refused (full or disabled storage): this page keeps the value in force anyway
  }
}

function readJson<T>(key: string, ok: (v: unknown) => v is T, fallback: T, kind: 'local' | 'session' = 'local'): T {
  const text = read(key, kind);
  if (text === null) return fallback;
  try {
    const v: unknown = JSON.parse(text);
    return ok(v) ? v : fallback;
  } catch {
    return fallback;
  }
}

const oneOf = <T extends string>(allowed: readonly T[], v: string | null, fallback: T): T =>
  v !== null && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;

// --- appearance --------------------------------------------------------------------------
export const storedTheme = (): Theme => oneOf(['light', 'dark'] as const, read('quillmar.theme'), 'system' as never) as Theme;
export const storedSkin = (): Skin => oneOf(kSkins, read('quillmar.skin'), 'standard');
export const storedAccent = (): Accent => oneOf(kAccents, read('quillmar.accent'), 'blue');
export const storedDensity = (): Density => (read('quillmar.density') === 'compact' ? 'compact' : 'comfortable');
export const storedFontSize = (): FontSize => oneOf(['small', 'large'] as const, read('quillmar.fontSize'), 'normal' as never) as FontSize;

export function zoomOf(fontSize: string | null): number {
  return fontSize === 'small' ? 0.9 : fontSize === 'large' ? 1.12 : 1;
}

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

export function applyAccent(): void {
  const accent = storedAccent();
  const r = root();
  if (!r) return;
  if (accent === 'blue') r.removeAttribute('data-accent');
  else r.setAttribute('data-accent', accent);
}

export function applySkin(): void {
  const skin = storedSkin();
  const r = root();
  if (!r) return;
  if (skin === 'standard') r.removeAttribute('data-skin');
  else r.setAttribute('data-skin', skin);
}

export function applyDensity(): void {
  root()?.setAttribute('data-density', storedDensity());
}

export function setTheme(theme: Theme): void {
  write('quillmar.theme', theme === 'system' ? null : theme);
  applyWindowTheme(theme).catch(() => undefined);
  emitWindow('theme');
}

export function setAccent(accent: Accent): void {
  write('quillmar.accent', accent === 'blue' ? null : accent);
  applyAccent();
}

export function setSkin(skin: Skin): void {
  write('quillmar.skin', skin === 'standard' ? null : skin);
  applySkin();
  emitWindow('skin');
}

export function setFontSize(size: FontSize): void {
  write('quillmar.fontSize', size === 'normal' ? null : size);
  setUiZoom(zoomOf(size)).catch(() => undefined);
}

export function setDensity(density: Density): void {
  write('quillmar.density', density === 'compact' ? 'compact' : null);
  applyDensity();
}

// Start steps, in order: theme, accent, skin, text size, density, then the other window's changes.
export function startAppearance(): void {
  applyWindowTheme(storedTheme()).catch(() => undefined);
  applyAccent();
  applySkin();
  setUiZoom(zoomOf(read('quillmar.fontSize'))).catch(() => undefined);
  startDensity();
  window.addEventListener('storage', (event) => {
    if (event.key === 'quillmar.accent' || event.key === null) applyAccent();
    if (event.key === 'quillmar.skin' || event.key === null) {
      applySkin();
      emitWindow('skin');
    }
    if (event.key === 'quillmar.density' || event.key === null) applyDensity();
  });
}

export function startDensity(): void {
  applyDensity();
}

// --- frame, palette, lists ---------------------------------------------------------------
export const sideHidden = () => read('quillmar.side.hidden') === '1';
export const setSideHidden = (hidden: boolean) => write('quillmar.side.hidden', hidden ? '1' : '0');
export const whatsNewSeen = () => read('quillmar.whatsNewSeen');
export const setWhatsNewSeen = (version: string) => write('quillmar.whatsNewSeen', version);

export interface FolderBadges {
  unread: boolean;
  all: boolean;
  size: boolean;
}
const isBadges = (v: unknown): v is FolderBadges =>
  !!v && typeof v === 'object' && ['unread', 'all', 'size'].every((k) => typeof (v as Record<string, unknown>)[k] === 'boolean');
export const folderBadges = (): FolderBadges => readJson('quillmar.folderBadges', isBadges, { unread: true, all: true, size: true });
export function setFolderBadges(b: FolderBadges): void {
  write('quillmar.folderBadges', JSON.stringify(b));
  emitWindow('folder-badges');
}

const isBoolMap = (v: unknown): v is Record<string, boolean> =>
  !!v && typeof v === 'object' && !Array.isArray(v) && Object.values(v as object).every((x) => typeof x === 'boolean');
export const sidebarFolders = (accountId: number) => readJson(`quillmar.sidebar.folders.${accountId}`, isBoolMap, {});
export const setSidebarFolders = (accountId: number, map: Record<string, boolean>) =>
  write(`quillmar.sidebar.folders.${accountId}`, JSON.stringify(map));

export type TicketSort = 'priority' | 'newest' | 'oldest' | 'reply';
export const ticketSort = (): TicketSort => oneOf(['newest', 'oldest', 'reply'] as const, read('tickets.sort'), 'priority' as never) as TicketSort;
export const setTicketSort = (s: TicketSort) => write('tickets.sort', s === 'priority' ? null : s);

const kPanels = { drawer: { def: 620, min: 420 }, asst: { def: 420, min: 320 } } as const;
export type PanelName = keyof typeof kPanels;
export function panelWidth(name: PanelName, windowWidth: number = typeof window === 'undefined' ? 10_000 : window.innerWidth): number {
  const { def, min } = kPanels[name];
  const v = Number(read(`quillmar.panel.${name}`));
  const w = Number.isFinite(v) && v > 0 ? Math.max(min, v) : def;
  return Math.max(0, Math.min(w, windowWidth - 60));
}
export const setPanelWidth = (name: PanelName, px: number) => write(`quillmar.panel.${name}`, String(Math.round(px)));

const flag = (key: string, on = '1') => read(key) === on;
export const detailWide = () => flag('quillmar.detail.wide');
export const setDetailWide = (v: boolean) => write('quillmar.detail.wide', v ? '1' : '0');
export const clientCardCollapsed = () => flag('quillmar.clientCardCollapsed');
export function setClientCardCollapsed(v: boolean): void {
  write('quillmar.clientCardCollapsed', v ? '1' : null);
  emitWindow('client-card-collapsed');
}
export const listAll = () => flag('quillmar.listAll');
export const setListAll = (v: boolean) => write('quillmar.listAll', v ? '1' : null);
export const groupByDate = () => read('quillmar.groupByDate') !== '0';
export function setGroupByDate(v: boolean): void {
  write('quillmar.groupByDate', v ? null : '0');
  emitWindow('group-by-date');
}
const kZooms = [100, 115, 130, 150, 175];
export const mailZoom = () => {
  const v = Number(read('quillmar.mail.zoom'));
  return kZooms.includes(v) ? v : 100;
};
export const setMailZoom = (v: number) => write('quillmar.mail.zoom', String(kZooms.includes(v) ? v : 100));
export type LightArea = 'mail' | 'editor';
export const lightBackground = (area: LightArea) => flag(`quillmar.light.${area}`);
export const setLightBackground = (area: LightArea, v: boolean) => write(`quillmar.light.${area}`, v ? '1' : '0');
export type ImageSize = 'small' | 'medium' | 'large' | 'original';
export const composeImageSize = (): ImageSize =>
  oneOf(['small', 'medium', 'original'] as const, read('quillmar.compose.imageSize'), 'large' as never) as ImageSize;
export function setComposeImageSize(v: ImageSize): void {
  write('quillmar.compose.imageSize', v === 'large' ? null : v);
  emitWindow('image-size');
}
export const imageSizePixels = (v: ImageSize): number | null => ({ small: 640, medium: 1024, large: 1600, original: null })[v];
export const translateKeepOriginal = () => flag('quillmar.translate.keepOriginal');
export const setTranslateKeepOriginal = (v: boolean) => write('quillmar.translate.keepOriginal', v ? '1' : '0');
export const assistantDocked = () => read('quillmar.asst.side') !== '0';
export const setAssistantDocked = (v: boolean) => write('quillmar.asst.side', v ? '1' : '0');
export const accountTab = () => read('quillmar.accountTab') || 'konto';
export const setAccountTab = (tab: string) => write('quillmar.accountTab', tab);
export const settingsAdvanced = () => flag('quillmar.settingsAdvanced');
export const setSettingsAdvanced = (v: boolean) => write('quillmar.settingsAdvanced', v ? '1' : null);

// --- one window's states (session storage) -------------------------------------------------
export const settingsPage = () => read('quillmar.settingsPage', 'session');
export const setSettingsPage = (id: string) => write('quillmar.settingsPage', id, 'session');
const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');
export const collapsedGroups = (scope: string) => readJson(`quillmar.groupsCollapsed:${scope}`, isStringList, [], 'session');
export const setCollapsedGroups = (scope: string, keys: string[]) =>
  write(`quillmar.groupsCollapsed:${scope}`, keys.length ? JSON.stringify(keys) : null, 'session');
