// SidebarPrefsProvider: the sidebar's preferences for the frame and every sidebar section (order,
// widths, counter modes, expanded sections), the sidebar counts, the shared context menu, row
// reordering by drag and by Alt+Arrow, and the sidebar toast. Nothing is saved before the stored
// record has been read (or failed to), so a slow answer can't overwrite it with the defaults.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { core } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { useWindowEvent } from '../api/windowEvents';
import { translate } from '../i18n';
import { SidebarContextMenu } from './ContextMenu';
import { PrefsSaver } from './prefsSaver';
import { head, item, sep, type MenuItem } from './menu';
import {
  applyOrder, clampStoredListWidth, clampWidth, defaultPrefs, isExpanded, kListWidth, kPrefsKey, kSidebarWidth, moveKey, parsePrefs,
  readBadges, shownListWidth, swapKey, writeBadges, type CounterMode, type ExpandSection, type FolderBadgePrefs, type SidebarPrefs,
} from './prefs';
import './sidebar.css';

export interface SidebarCounts {
  folders?: Record<string, number>;
  accounts?: Record<string, number>;
  vip?: { total: number; unread: number };
  vipPeople?: { id: number; name: string; email: string; companyId: number | null; total: number; unread: number }[];
  snoozed?: number;
}

export interface RowEntry {
  scope: string;
  key: string;
  keys: string[];
  countKey?: string;
  fixed?: boolean;
  onOrder?: (keys: string[]) => void;
  menu?: (close: () => void) => MenuItem[];
}

interface MenuState {
  x: number;
  y: number;
  entry: RowEntry | null;
}

interface DragState {
  entry: RowEntry;
  x: number;
  y: number;
  active: boolean;
  target: string | null;
  after: boolean;
}

export interface SidebarPrefsValue {
  prefs: SidebarPrefs;
  width: number;
  setWidth: (px: number, commit: boolean) => void;
  listWidth: number;
  setListWidth: (px: number, commit: boolean) => void;
  counts: SidebarCounts | undefined;
  reloadCounts: () => void;
  ordered: <T>(scope: string, items: T[], key: (item: T) => string) => T[];
  modeFor: (countKey: string) => CounterMode;
  badges: FolderBadgePrefs;
  expanded: (section: ExpandSection) => boolean;
  setExpanded: (section: ExpandSection, flag: boolean) => void;
  rowProps: (entry: RowEntry) => RowProps;
  dndClass: (scope: string, key: string) => string;
  notify: (text: string) => void;
  openMenu: (x: number, y: number, entry: RowEntry | null) => void;
  globalMenu: (e: ReactMouseEvent) => void;
  setGlobalExtra: (items: MenuItem[] | null) => void;
}

export interface RowProps {
  'data-dnd-scope': string;
  'data-dnd-key': string;
  onPointerDown: (e: ReactPointerEvent) => void;
  onContextMenu: (e: ReactMouseEvent) => void;
  onKeyDown: (e: ReactKeyboardEvent) => void;
  onClickCapture: (e: ReactMouseEvent) => void;
}

const Ctx = createContext<SidebarPrefsValue | null>(null);

export function useSidebarPrefs(): SidebarPrefsValue {
  const v = useContext(Ctx);
  if (!v) throw new Error('useSidebarPrefs outside SidebarPrefsProvider');
  return v;
}

export const kCountsPollMs = 20_000;
export const kToastMs = 6000;
const kDragStartPx = 6;

export function SidebarPrefsProvider({ children }: { children?: ReactNode }) {
  const [prefs, setPrefs] = useState<SidebarPrefs>(defaultPrefs);
  const [live, setLive] = useState<{ width?: number; listWidth?: number }>({});
  const [badges, setBadgesState] = useState<FolderBadgePrefs>(readBadges);
  const [windowWidth, setWindowWidth] = useState(() => (typeof window === 'undefined' ? 1280 : window.innerWidth));
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [toast, setToast] = useState<{ text: string; n: number } | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [globalExtra, setGlobalExtra] = useState<MenuItem[] | null>(null);
  const saver = useRef<PrefsSaver<SidebarPrefs> | null>(null);
  if (!saver.current) saver.current = new PrefsSaver((p) => core.uiPrefSet(kPrefsKey, JSON.stringify(p)));
  const swallowClick = useRef(false);

  useEffect(() => {
    let gone = false;
    core.uiPrefGet(kPrefsKey).then(
      (v: unknown) => {
        if (gone) return;
        saver.current!.readDone();
        if (v !== null && v !== undefined) setPrefs(parsePrefs(v));
      },
      () => saver.current!.readDone(),
    );
    return () => {
      gone = true;
    };
  }, []);

  const change = useCallback((fn: (p: SidebarPrefs) => SidebarPrefs) => {
    setPrefs((p) => {
      const next = fn(p);
      saver.current!.changed(next);
      return next;
    });
  }, []);

  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  useWindowEvent('folder-badges', () => setBadgesState(readBadges()));

  const countsLoader = useDataLoader(() => core.sidebarCounts() as Promise<SidebarCounts>, [], { pollMs: kCountsPollMs });

  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast(null), kToastMs);
    return () => clearTimeout(t);
  }, [toast]);

  const width = live.width ?? prefs.width;
  const listWidth = shownListWidth(live.listWidth ?? prefs.listWidth, windowWidth, width);

  const setOrder = useCallback((scope: string, keys: string[]) => change((p) => ({ ...p, order: { ...p.order, [scope]: keys } })), [change]);

  const applyNewOrder = useCallback(
    (entry: RowEntry, keys: string[]) => {
      if (keys === entry.keys) return;
      if (entry.onOrder) entry.onOrder(keys);
      else setOrder(entry.scope, keys);
    },
    [setOrder],
  );

  // Pointer reordering: armed on press, started after 6 px, dropped on release over a sibling.
  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      setDrag((d) => {
        if (!d) return d;
        const active = d.active || Math.hypot(e.clientX - d.x, e.clientY - d.y) >= kDragStartPx;
        if (!active) return d;
        const el = (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest<HTMLElement>('[data-dnd-scope]');
        if (!el || el.dataset.dndScope !== d.entry.scope || el.dataset.dndKey === d.entry.key) return { ...d, active, target: null };
        const r = el.getBoundingClientRect();
        return { ...d, active, target: el.dataset.dndKey ?? null, after: e.clientY > r.top + r.height / 2 };
      });
    };
    const up = () => {
      setDrag((d) => {
        if (d?.active) {
          swallowClick.current = true;
          setTimeout(() => (swallowClick.current = false), 0);
          if (d.target) applyNewOrder(d.entry, moveKey(d.entry.keys, d.entry.key, d.target, d.after));
        }
        return null;
      });
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
  }, [drag !== null, applyNewOrder]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    document.documentElement.classList.toggle('sb-dragging', !!drag?.active);
  }, [drag?.active]);

  const openMenu = useCallback((x: number, y: number, entry: RowEntry | null) => setMenu({ x, y, entry }), []);

  const value = useMemo<SidebarPrefsValue>(
    () => ({
      prefs,
      width,
      setWidth: (px, commit) => {
        const w = clampWidth(px);
        if (commit) {
          setLive((l) => ({ ...l, width: undefined }));
          change((p) => ({ ...p, width: w }));
        } else setLive((l) => ({ ...l, width: w }));
      },
      listWidth,
      setListWidth: (px, commit) => {
        const w = clampStoredListWidth(px);
        if (commit) {
          setLive((l) => ({ ...l, listWidth: undefined }));
          change((p) => ({ ...p, listWidth: w }));
        } else setLive((l) => ({ ...l, listWidth: w }));
      },
      counts: countsLoader.data,
      reloadCounts: countsLoader.reload,
      ordered: (scope, items, key) => applyOrder(prefs.order[scope], items, key),
      modeFor: (k) => prefs.perItem[k] ?? 'mix',
      badges,
      expanded: (s) => isExpanded(prefs, s),
      setExpanded: (s, flag) => change((p) => ({ ...p, expanded: { ...p.expanded, [s]: flag } })),
      rowProps: (entry) => ({
        'data-dnd-scope': entry.scope,
        'data-dnd-key': entry.key,
        onPointerDown: (e) => {
          if (e.button !== 0 || entry.fixed) return;
          setDrag({ entry, x: e.clientX, y: e.clientY, active: false, target: null, after: false });
        },
        onContextMenu: (e) => {
          e.preventDefault();
          e.stopPropagation();
          openMenu(e.clientX, e.clientY, entry);
        },
        onKeyDown: (e) => {
          if (e.altKey && !entry.fixed && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
            e.preventDefault();
            applyNewOrder(entry, swapKey(entry.keys, entry.key, e.key === 'ArrowUp' ? -1 : 1));
          } else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
            e.preventDefault();
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            openMenu(r.left + 16, r.bottom, entry);
          }
        },
        onClickCapture: (e) => {
          if (swallowClick.current) {
            e.preventDefault();
            e.stopPropagation();
          }
        },
      }),
      dndClass: (scope, key) => {
        if (!drag?.active || drag.entry.scope !== scope) return '';
        if (drag.entry.key === key) return 'dnd-src';
        if (drag.target === key) return drag.after ? 'dnd-after' : 'dnd-before';
        return '';
      },
      notify: (text) => setToast((t) => ({ text, n: (t?.n ?? 0) + 1 })),
      openMenu,
      globalMenu: (e) => {
        e.preventDefault();
        openMenu(e.clientX, e.clientY, null);
      },
      setGlobalExtra,
    }),
    [prefs, width, listWidth, countsLoader.data, countsLoader.reload, badges, drag, change, applyNewOrder, openMenu],
  );

  const menuItems = (m: MenuState): MenuItem[] => {
    const close = () => setMenu(null);
    const out: MenuItem[] = [];
    const entry = m.entry;
    if (entry) {
      out.push(...(entry.menu?.(close) ?? []), sep);
    } else if (globalExtra) out.push(...globalExtra, sep);
    if (entry && !entry.fixed) {
      const i = entry.keys.indexOf(entry.key);
      out.push(
        item(translate('sidebar.moveUp'), () => applyNewOrder(entry, swapKey(entry.keys, entry.key, -1)), { disabled: i <= 0 }),
        item(translate('sidebar.moveDown'), () => applyNewOrder(entry, swapKey(entry.keys, entry.key, 1)), { disabled: i < 0 || i >= entry.keys.length - 1 }),
        sep,
      );
    }
    if (entry?.countKey) {
      const k = entry.countKey;
      const mode = prefs.perItem[k] ?? 'mix';
      const setMode = (next: CounterMode) =>
        change((p) => {
          const perItem = { ...p.perItem };
          if (next === 'mix') delete perItem[k];
          else perItem[k] = next;
          return { ...p, perItem };
        });
      out.push(
        head(translate('sidebar.itemCounter')),
        item(translate('sidebar.counterAsDefaultMix'), () => setMode('mix'), { radio: true, checked: mode === 'mix' }),
        item(translate('sidebar.countUnread'), () => setMode('unread'), { radio: true, checked: mode === 'unread' }),
        item(translate('sidebar.countAll'), () => setMode('all'), { radio: true, checked: mode === 'all' }),
        item(translate('sidebar.countTickets'), () => setMode('tickets'), { radio: true, checked: mode === 'tickets' }),
        item(translate('sidebar.countNone'), () => setMode('none'), { radio: true, checked: mode === 'none' }),
        sep,
      );
    }
    const toggle = (k: keyof FolderBadgePrefs) => {
      const next = { ...badges, [k]: !badges[k] };
      setBadgesState(next);
      writeBadges(next);
    };
    out.push(
      head(translate('sidebar.badgesTitle')),
      item(translate('sidebar.badgeUnread'), () => toggle('unread'), { checked: badges.unread }),
      item(translate('sidebar.badgeAll'), () => toggle('all'), { checked: badges.all }),
      item(translate('sidebar.badgeSize'), () => toggle('size'), { checked: badges.size }),
      sep,
      item(translate('sidebar.resetOrder'), () => change((p) => ({ ...p, order: {} })), { disabled: !Object.values(prefs.order).some((l) => l.length) }),
      item(translate('sidebar.resetWidth'), () => value.setWidth(kSidebarWidth.def, true), { disabled: width === kSidebarWidth.def }),
    );
    return out;
  };

  return (
    <Ctx.Provider value={value}>
      {children}
      {menu && <SidebarContextMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={() => setMenu(null)} />}
      {toast && (
        <div className="sb-toast" role="status" key={toast.n}>
          {toast.text}
        </div>
      )}
    </Ctx.Provider>
  );
}

export { kListWidth, kSidebarWidth };
