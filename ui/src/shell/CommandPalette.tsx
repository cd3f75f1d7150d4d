import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clients, core } from '../api';
import { useApp, kViewNames, folderLeaf, type ViewId } from '../frame/AppContext';
import { translate } from '../i18n';
import { setTheme, storedTheme, type Theme } from '../prefs';
import { Icon } from './Icon';
import { emptyQueryList, loadRecent, queryList, rememberRecent, ticketNumber, ticketSubLine, type PaletteEntry, type RecentEntry } from './palette';
import { keyLine, pushOverlay } from './shortcuts';

export interface ContextAction {
  id: string;
  label: string;
  keys?: string;
  icon?: string;
  run: () => void;
}

// Views register what the palette offers for their current selection.
const providers = new Map<string, () => ContextAction[]>();
export function registerContextActions(key: string, provide: () => ContextAction[]): () => void {
  providers.set(key, provide);
  return () => {
    if (providers.get(key) === provide) providers.delete(key);
  };
}

const kRoleIcon: Record<string, string> = { inbox: 'inbox', sent: 'send', trash: 'trash', archive: 'archive', drafts: 'compose', junk: 'important' };

interface Row {
  id?: number;
  subject?: string;
  number?: number;
  contactName?: string;
  clientName?: string;
  clientEmail?: string;
  status?: string;
  name?: string;
  email?: string;
  domains?: string[];
  companyName?: string;
  companyId?: number;
  vip?: boolean;
}

const asList = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : v && typeof v === 'object' && Array.isArray((v as { items?: unknown }).items) ? ((v as { items: Row[] }).items) : []);

export function CommandPalette({ onClose }: { onClose: () => void }) {
  const app = useApp();
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [results, setResults] = useState<PaletteEntry[]>([]);
  const [searching, setSearching] = useState(false);
  const recent = useMemo(loadRecent, []);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [snapshot] = useState(() => [...providers.values()].flatMap((p) => p()));
  const hasAccounts = app.accounts.length > 0;

  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    input.current?.focus();
    return () => {
      release();
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const go = useCallback((view: ViewId) => () => app.show(view), [app]);
  const fixed = useMemo<PaletteEntry[]>(() => {
    const out: PaletteEntry[] = [];
    const act = (key: string, label: string, run: () => void, icon: string, keys?: string): PaletteEntry => ({
      key,
      group: 'actions',
      label,
      keys,
      icon,
      target: { kind: 'action', id: key },
      run,
    });
    for (const c of snapshot) out.push({ ...act(`ctx:${c.id}`, c.label, c.run, c.icon ?? 'check', c.keys) });
    if (hasAccounts) out.push(act('act:compose', translate('shell.newMessage'), () => app.compose(app.accountFilter), 'compose', 'N'));
    out.push(act('act:assistant', translate('shell.toggleAssistant'), app.toggleAssistant, 'ai', keyLine('app.assistant')));
    if (hasAccounts) out.push(act('act:sync', translate('shell.syncNow'), app.syncNow, 'sync'));
    out.push(act('act:side', translate('shell.toggleSidebar'), app.toggleSidebar, 'panel', keyLine('app.sidebar')));
    const current = storedTheme();
    const names: Record<Theme, string> = { light: 'common.themeLight', dark: 'common.themeDark', system: 'common.themeSystem' };
    for (const t of ['system', 'light', 'dark'] as Theme[]) {
      if (t === current) continue;
      out.push(act(`theme:${t}`, translate('common.themeOption', { name: translate(names[t]) }), () => setTheme(t), t === 'dark' ? 'moon' : 'sun'));
    }
    out.push(act('act:shortcuts', translate('shell.showShortcuts'), app.openShortcuts, 'keyboard', '?'));
    out.push(act('nav:ustawienia', translate('shell.navSettings'), go('ustawienia'), 'gear'));
    for (const v of ['zgloszenia', 'pulpit', 'klienci', 'propozycje', 'poczta', 'zaplanowane'] as ViewId[]) {
      out.push({ key: `nav:${v}`, group: 'goto', label: translate(kViewNames[v]), icon: 'arrow', target: { kind: 'action', id: v }, run: go(v) });
    }
    if (hasAccounts) out.push({ key: 'nav:search', group: 'goto', label: translate('shell.searchMail'), icon: 'search', target: { kind: 'action', id: 'search' }, run: () => app.selectMail('search') });
    if (app.accounts.length > 1) {
      for (const box of ['inbox', 'flagged', 'vip', 'sent', 'snoozed']) {
        out.push({ key: `box:${box}`, group: 'folders', label: translate(`sidebar.box${box.charAt(0).toUpperCase()}${box.slice(1)}`), sub: translate('shell.allAccounts'), icon: kRoleIcon[box] ?? 'inbox', target: { kind: 'box', id: box }, run: () => app.selectMail(box) });
      }
    }
    for (const a of app.accounts) {
      for (const f of a.folders ?? []) {
        if (!f.selectable || !f.watch) continue;
        const leaf = folderLeaf(f);
        const sub = [leaf !== f.name ? f.name : null, a.email].filter(Boolean).join(' · ');
        out.push({ key: `folder:${f.id}`, group: 'folders', label: leaf, sub, icon: kRoleIcon[f.role ?? ''] ?? 'folder', target: { kind: 'folder', id: f.id }, run: () => app.selectMail(f.id) });
      }
    }
    return out;
  }, [app, snapshot, hasAccounts, go]);

  // The frame's value may be rebuilt while the user types: the search reaches it through a ref,
  // so that only a change of the query restarts the 160 ms wait.
  const appRef = useRef(app);
  appRef.current = app;

  // Searches of tickets, companies and contacts, 160 ms after the last change.
  useEffect(() => {
    const q = query.trim();
    const number = ticketNumber(q);
    if (q.length < 2 && number === null) {
      setResults([]);
      setSearching(false);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      setSearching(true);
      const none = () => [] as Row[];
      Promise.all([
        number !== null ? core.ticketGet(number).then((t: Row) => [t], none) : Promise.resolve([] as Row[]),
        q.length >= 2 ? core.ticketsList({ scope: 'all', query: q }).then(asList, none) : Promise.resolve([] as Row[]),
        q.length >= 2 ? clients.contactsList(null, q).then(asList, none) : Promise.resolve([] as Row[]),
        q.length >= 2 ? clients.companiesList(q).then(asList, none) : Promise.resolve([] as Row[]),
      ]).then(([one, tickets, contacts, companies]) => {
        if (!current) return;
        const seen = new Set<number>();
        const out: PaletteEntry[] = [];
        for (const t of [...one, ...tickets]) {
          if (!t || typeof t.id !== 'number' || seen.has(t.id) || seen.size >= 7) continue;
          seen.add(t.id);
          const id = t.id;
          out.push({
            key: `ticket:${id}`,
            group: 'tickets',
            label: t.subject || translate('shell.noSubject'),
            sub: ticketSubLine({ ...t, id }),
            icon: 'list',
            target: { kind: 'ticket', id },
            run: () => appRef.current.openTicket(id),
          });
        }
        for (const c of companies.slice(0, 3)) {
          const id = Number(c.id);
          out.push({ key: `company:${id}`, group: 'clients', label: c.name ?? '', sub: [translate('shell.company'), (c.domains ?? []).join(', ')].filter(Boolean).join(' · '), icon: 'company', target: { kind: 'company', id }, run: () => appRef.current.openContact(0, id) });
        }
        for (const c of contacts.slice(0, 5)) {
          const id = Number(c.id);
          const companyId = Number(c.companyId ?? 0);
          out.push({ key: `contact:${id}`, group: 'clients', label: c.name || c.email || '', sub: [c.name ? c.email : null, c.companyName].filter(Boolean).join(' · '), icon: c.vip ? 'vip' : 'person', target: { kind: 'contact', id, companyId }, run: () => appRef.current.openContact(id, companyId) });
        }
        setResults(out);
        setSearching(false);
      });
    }, 160);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query]);

  const revive = useCallback(
    (r: RecentEntry): PaletteEntry | null => {
      const t = r.target;
      const run =
        t.kind === 'ticket' ? () => app.openTicket(Number(t.id)) : t.kind === 'company' ? () => app.openContact(0, Number(t.id)) : t.kind === 'contact' ? () => app.openContact(Number(t.id), t.companyId ?? 0) : null;
      return run ? { ...r, group: 'recent', run } : null;
    },
    [app],
  );

  const q = query.trim();
  const entries = useMemo(() => {
    if (!q) return emptyQueryList(fixed, recent, revive);
    const out = queryList(fixed, results, q, recent);
    if (hasAccounts && q.length >= 2) {
      out.push({ key: 'act:searchall', group: 'search', label: translate('shell.searchAllFor', { query: q }), icon: 'search', target: { kind: 'action', id: 'searchall' }, run: () => app.mailSearch(q) });
    }
    return out;
  }, [q, fixed, results, recent, revive, hasAccounts, app]);

  useEffect(() => setActive(0), [query]);
  useEffect(() => {
    list.current?.querySelector('.palette-item.on')?.scrollIntoView({ block: 'nearest' });
  }, [active]);

  const runEntry = (e: PaletteEntry) => {
    rememberRecent(e);
    onClose();
    setTimeout(e.run, 0);
  };

  const onKey = (e: React.KeyboardEvent) => {
    const n = entries.length;
    const move = (to: number) => {
      e.preventDefault();
      setActive(to);
    };
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown' || (e.key === 'Tab' && !e.shiftKey)) {
      if (n) move((active + 1) % n);
      else e.preventDefault();
    } else if (e.key === 'ArrowUp' || (e.key === 'Tab' && e.shiftKey)) {
      if (n) move((active - 1 + n) % n);
      else e.preventDefault();
    } else if (e.key === 'PageDown') move(Math.min(n - 1, active + 8));
    else if (e.key === 'PageUp') move(Math.max(0, active - 8));
    else if (e.key === 'Enter') {
      e.preventDefault();
      if (entries[active]) runEntry(entries[active]);
    }
  };

  const headings: Record<string, string> = {
    recent: 'shell.groupRecent',
    actions: 'shell.groupActions',
    goto: 'shell.groupGoTo',
    folders: 'shell.groupFolders',
    tickets: 'shell.navTickets',
    clients: 'shell.navClients',
    search: 'common.search',
  };

  return (
    <div className="palette-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="palette" role="dialog" aria-modal="true" aria-label={translate('shell.palette')} onKeyDown={onKey}>
        <div className="palette-head">
          <Icon name="search" />
          <input
            ref={input}
            className="palette-input"
            placeholder={translate('shell.palettePlaceholder')}
            aria-label={translate('shell.palette')}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          {searching && <span className="palette-searching">{translate('shell.searching')}</span>}
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {entries.length === 0 && (
            <div className="palette-empty">{searching ? translate('shell.searching') : q ? translate('shell.noMatch', { query: q }) : translate('shell.typeToSearch')}</div>
          )}
          {entries.map((e, i) => (
            <div key={e.key}>
              {(i === 0 || entries[i - 1].group !== e.group) && <div className="palette-group">{translate(headings[e.group])}</div>}
              <div
                className={i === active ? 'palette-item on' : 'palette-item'}
                role="option"
                aria-selected={i === active}
                data-key={e.key}
                onMouseMove={() => i !== active && setActive(i)}
                onClick={() => runEntry(e)}
              >
                <Icon name={e.icon ?? 'check'} />
                <span className="palette-text">
                  <span>{e.label}</span>
                  {e.sub && <small>{e.sub}</small>}
                </span>
                {e.keys && <kbd>{e.keys}</kbd>}
              </div>
            </div>
          ))}
        </div>
        <div className="palette-foot">
          <span><kbd>↑</kbd><kbd>↓</kbd> {translate('shell.footSelect')}</span>
          <span><kbd>Enter</kbd> {translate('shell.footRun')}</span>
          <span><kbd>Esc</kbd> {translate('shell.footClose')}</span>
        </div>
      </div>
    </div>
  );
}
