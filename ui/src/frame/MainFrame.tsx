import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ai, app as shellApp, core, onEvent, type CurrentProfile } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useSubscription } from '../api/subscribe';
import { emitWindow, mailSearchSlot, useWindowEvent } from '../api/windowEvents';
import { hasLanguageReturn, translate } from '../i18n';
import { relativeTime } from '../i18n/format';
import { setSideHidden, setWhatsNewSeen, sideHidden, whatsNewSeen } from '../prefs';
import { CommandPalette } from '../shell/CommandPalette';
import { Icon } from '../shell/Icon';
import { ShortcutSheet } from '../shell/ShortcutSheet';
import { ToastHost } from '../shell/ToastHost';
import { isEditable, keyLine, matches, modalOpen, overlayState, registerKeys } from '../shell/shortcuts';
import { AppContext, kMainNav, listColumnWidth, type Account, type AppContextValue, type ContactFocus, galleryScope, type GalleryScope, type MailSelection, type SettingsRequest, type Stats, type ViewId } from './AppContext';
import { SyncHintBanner, UpdateBanner, VacationBadge } from './Banners';
import { ProfileSwitcher } from './Profiles';
import { ErrorBox } from './Views';
import { AssistantPanel } from '../assistant/AssistantPanel';
import { SettingsView } from '../settings';
import { MailView } from '../mail';
import { ComposeHost, openCompose } from '../compose';
import { ClientsView, ContactCard } from '../clients';
import { DashboardView, DigestBar } from '../dashboard';
import { Gallery } from '../attachments';
import { PaymentsView } from '../payments';
import { ScheduledView } from '../scheduled';
import { CategoriesManagerHost } from '../categories';
import { TicketsView } from '../tickets';
import { ProposalsView } from '../proposals';
import { FavoritesProvider } from '../saved';
import { Sidebar, useSidebarPrefs } from '../sidebar';
import { RowText } from '../sidebar/Row';
import { WidthHandle } from '../sidebar/WidthHandle';
import { WhatsNewDialog } from './WhatsNewDialog';
import { whatsNewDecision } from './whatsNew';

const kStatsPollMs = 3000;
const kProposalsPollMs = 20_000;

interface ProposalRow {
  total?: number;
  createTotal?: number;
}

// The sync line's text from the stats and the accounts.
export function syncLine(stats: Stats | undefined, accounts: Account[], now = Date.now()): string {
  if (stats?.syncing) return translate('shell.syncing');
  const failing = accounts.filter((a) => a.lastError).length;
  if (failing) return translate('shell.syncErrors', { count: failing });
  const newest = Math.max(0, ...accounts.map((a) => a.lastSync ?? 0));
  if (newest > 0) return translate('shell.syncedAt', { when: relativeTime(newest, now) });
  return translate('shell.neverSynced');
}

export function MainFrame({ current }: { current: CurrentProfile }) {
  const [view, setView] = useState<ViewId>(() => (hasLanguageReturn() ? 'ustawienia' : 'zgloszenia'));
  const [accountFilter, setAccountFilter] = useState<number | null>(null);
  const [hidden, setHidden] = useState(sideHidden);
  const [assistantOpen, setAssistantOpen] = useState(false);
  const [palette, setPalette] = useState(false);
  const [sheet, setSheet] = useState(false);
  const [whatsNew, setWhatsNew] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [mailSelection, setMailSelection] = useState<MailSelection>(null);
  const [selectedTicket, setSelectedTicket] = useState<number | null>(null);
  const [contactFocus, setContactFocus] = useState<ContactFocus | null>(null);
  const sidePrefs = useSidebarPrefs();
  const sideWidth = sidePrefs.width;
  const [galleryRequest, setGalleryRequest] = useState<{ scope: GalleryScope; n: number }>({ scope: { kind: 'all' }, n: 0 });
  const [settingsRequest, setSettingsRequest] = useState<SettingsRequest | null>(null);
  const wantedListWidth = sidePrefs.prefs.listWidth;
  const setListWidth = useCallback((px: number) => sidePrefs.setListWidth(px, true), [sidePrefs]);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  // The docked assistant takes its width from the window, so the list gives way before the detail does.
  const [dockWidth, setDockWidth] = useState(0);
  const listWidth = listColumnWidth(windowWidth - dockWidth, hidden ? 44 : sideWidth, wantedListWidth);
  const askSettings = useCallback((r: { page: 'addAccount' | 'ai' | 'profile' } | { page: 'account'; id: number; tab: string }) => {
    setSettingsRequest((old) => ({ ...r, n: (old?.n ?? 0) + 1 }) as SettingsRequest);
    setView('ustawienia');
  }, []);
  const decided = useRef(false);
  const paletteOpen = useRef(false);
  paletteOpen.current = palette;

  const accountsLoader = useDataLoader(() => core.accountsList() as Promise<Account[]>, []);
  const statsLoader = useDataLoader(() => core.stats() as Promise<Stats>, [], { pollMs: kStatsPollMs });
  const proposals = useDataLoader(() => ai.proposalsSummary() as Promise<ProposalRow[]>, [], { pollMs: kProposalsPollMs });
  const accounts = useMemo(() => (Array.isArray(accountsLoader.data) ? accountsLoader.data : []), [accountsLoader.data]);
  const stats = statsLoader.data;
  const hasAccounts = accounts.length > 0;

  useEffect(() => {
    shellApp.version().then(setVersion, () => setVersion(null));
  }, []);
  // What's New decides once, when both the version and the account list are known.
  useEffect(() => {
    if (decided.current || accountsLoader.data === undefined || version === null) return;
    decided.current = true;
    const d = whatsNewDecision(version, whatsNewSeen(), accounts.length > 0);
    if (d.store) setWhatsNewSeen(d.store);
    if (d.open) setWhatsNew(true);
  }, [accountsLoader.data, version, accounts.length]);

  // Marks the first frame with accounts, for measuring start-up (navigation start to here).
  const marked = useRef(false);
  useEffect(() => {
    if (marked.current || !accounts.length) return;
    marked.current = true;
    performance.mark?.('torvelle:frame-accounts');
  }, [accounts.length]);

  const toggleSidebar = useCallback(() => {
    setHidden((h) => {
      setSideHidden(!h);
      return !h;
    });
  }, []);

  const show = useCallback((v: ViewId) => setView(v), []);
  const reloadStats = statsLoader.reload;
  const syncNow = useCallback(() => {
    setSyncError(null);
    core
      .syncNow()
      .then(() => reloadStats())
      .catch((e) => setSyncError(translate('shell.syncFailed', { error: errorText(e) })));
  }, [reloadStats]);

  const ctx = useMemo<AppContextValue>(
    () => ({
      accounts,
      stats,
      reloadAccounts: accountsLoader.reload,
      reloadStats: statsLoader.reload,
      selectedTicket,
      contactFocus,
      galleryRequest,
      settingsRequest,
      listWidth,
      setListWidth,
      openTicket: (id) => {
        emitWindow('compose-minimize');
        setSelectedTicket(id);
        setView('zgloszenia');
      },
      openContact: (contactId, companyId) => {
        setContactFocus((f) => ({ contactId, companyId, n: (f?.n ?? 0) + 1 }));
        setView('klienci');
      },
      addAccount: () => askSettings({ page: 'addAccount' }),
      view,
      show,
      accountFilter,
      setAccountFilter,
      toggleSidebar,
      toggleAssistant: () => setAssistantOpen((o) => !o),
      assistantOpen,
      compose: (accountId) => openCompose({ accountId }),
      syncNow,
      selectMail: (sel) => {
        setMailSelection(sel);
        setView('poczta');
      },
      mailSearch: (q) => {
        mailSearchSlot.send(q);
        setMailSelection('search');
        setView('poczta');
      },
      openPalette: () => setPalette(true),
      openShortcuts: () => setSheet(true),
    }),
    [accounts, stats, accountsLoader.reload, statsLoader.reload, view, show, accountFilter, toggleSidebar, assistantOpen, syncNow, selectedTicket, contactFocus, galleryRequest, settingsRequest, askSettings, listWidth],
  );

  // Keys of the frame: the sidebar, the assistant, the palette, the sheet, search and new message.
  useEffect(() => {
    const always = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      if (matches(e, 'app.sidebar') && !modalOpen()) {
        e.preventDefault();
        toggleSidebar();
      } else if (matches(e, 'app.assistant') && !overlayState.composerOpen) {
        e.preventDefault();
        setAssistantOpen((o) => !o);
      } else if (matches(e, 'app.palette') && (paletteOpen.current || !modalOpen())) {
        e.preventDefault();
        setPalette((p) => !p);
      }
    };
    window.addEventListener('keydown', always);
    const offKeys = registerKeys((e) => {
      if (matches(e, 'app.help')) {
        setSheet(true);
        return true;
      }
      if (matches(e, 'app.search')) {
        const field = document.querySelector<HTMLInputElement>('.cols input[type="search"], .cols input.search');
        if (!field) return false;
        field.focus();
        field.select();
        return true;
      }
      if (matches(e, 'app.newMessage') && hasAccounts) {
        openCompose({ accountId: accountFilter });
        return true;
      }
      return false;
    });
    return () => {
      window.removeEventListener('keydown', always);
      offKeys();
    };
  }, [toggleSidebar, hasAccounts, accountFilter]);

  useWindowEvent('navigate', (d) => {
    if (d === 'propozycje' || d === 'zaplanowane') setView(d);
    else if (d === 'do-zaplaty') setView('platnosci');
    else if (d === 'poczta/szukaj') ctx.selectMail('search');
    else if (d === 'ustawienia/ai') askSettings({ page: 'ai' });
    else if (d === 'ustawienia/profil') askSettings({ page: 'profile' });
    else if (typeof d === 'string' && /^ustawienia\/foldery\/\d+$/.test(d)) askSettings({ page: 'account', id: Number(d.split('/')[2]), tab: 'foldery' });
  });
  useWindowEvent('gallery', (d) => {
    setGalleryRequest((r) => ({ scope: galleryScope(d), n: r.n + 1 }));
    setView('zalaczniki');
  });
  useWindowEvent('palette', () => setPalette(true));
  useWindowEvent('shortcut-help', () => setSheet(true));
  useWindowEvent('whats-new', () => setWhatsNew(true));
  useSubscription(onEvent.appWhatsNew, () => setWhatsNew(true));
  useSubscription(onEvent.appShortcuts, () => setSheet(true));
  useSubscription(onEvent.notificationOpen, (p) => {
    const o = (p ?? {}) as { ticketId?: number | null; folderId?: number; messageId?: number; reply?: boolean };
    if (o.ticketId) ctx.openTicket(o.ticketId);
    else ctx.selectMail(o.folderId ?? null);
    if (o.reply) openCompose(o.messageId ? { source: { messageId: o.messageId, mode: 'reply' } } : { accountId: accountFilter });
  });

  const openCount = (stats?.open ?? []).reduce((a, b) => a + (Number(b) || 0), 0);
  const pending = (Array.isArray(proposals.data) ? proposals.data : []).reduce((a, r) => a + (r.total ?? 0) + (r.createTotal ?? 0), 0);
  const syncing = !!stats?.syncing;

  // The main rows in the user's order (dragged, or Alt+Arrow).
  const mainNav = sidePrefs.ordered('nav', kMainNav, (n) => n.id);
  const mainNavKeys = mainNav.map((n) => n.id as string);
  const navRow = (id: ViewId, label: string, icon: string, count?: number, title?: string, order?: string[]) => (
    <button
      key={id}
      type="button"
      {...(order ? sidePrefs.rowProps({ scope: 'nav', key: id, keys: order }) : {})}
      className={`${view === id ? 'nav on' : 'nav'}${order ? ` ${sidePrefs.dndClass('nav', id)}` : ''}`}
      aria-current={view === id ? 'page' : undefined}
      data-nav={id}
      title={title}
      onClick={() => {
        if (id === 'zalaczniki') setGalleryRequest((r) => ({ scope: { kind: 'all' }, n: r.n + 1 }));
        setView(id);
      }}
    >
      <Icon name={icon} set="nav" />
      <RowText name={translate(label)} nameClass="nav-label">
        {count ? <span className="cnt">{count}</span> : null}
      </RowText>
    </button>
  );

  const detail = (() => {
    if (accountsLoader.data === undefined && accountsLoader.loading) return <p className="empty-state">{translate('common.loading')}</p>;
    if (accountsLoader.error && accountsLoader.data === undefined)
      return <ErrorBox text={translate('shell.accountsLoadFailed', { error: accountsLoader.error })} retry={accountsLoader.reload} />;
    if (view === 'ustawienia')
      return (
        <SettingsView
          startAdd={settingsRequest?.page === 'addAccount' ? settingsRequest.n : 0}
          startAi={settingsRequest?.page === 'ai' ? settingsRequest.n : 0}
          startProfile={settingsRequest?.page === 'profile' ? settingsRequest.n : 0}
          startSync={settingsRequest?.page === 'account' ? { id: settingsRequest.id, n: settingsRequest.n, tab: settingsRequest.tab } : null}
        />
      );
    if (!hasAccounts)
      return (
        <div className="welcome">
          <Icon name="addAccount" size={40} />
          <h1>{translate('shell.welcomeTitle')}</h1>
          <p>{translate('shell.welcomeText')}</p>
          <button type="button" onClick={() => askSettings({ page: 'addAccount' })}>
            {translate('shell.addAccount')}
          </button>
        </div>
      );
    if (view === 'poczta') return <MailView selection={mailSelection} />;
    if (view === 'zalaczniki') return <Gallery />;
    if (view === 'platnosci') return <PaymentsView />;
    if (view === 'zaplanowane') return <ScheduledView />;
    if (view === 'zgloszenia') return <TicketsView />;
    if (view === 'propozycje') return <ProposalsView />;
    if (view === 'klienci') return <ClientsView />;
    if (view === 'pulpit') return <DashboardView />;
    // An unknown view id shows the tickets.
    return <TicketsView />;
  })();

  const sidebar = hidden ? (
    <nav className="side-rail" aria-label={translate('shell.sidebar')}>
      <button type="button" className="icon-btn" title={translate('shell.showSidebarKey', { key: keyLine('app.sidebar') })} aria-label={translate('shell.showSidebarKey', { key: keyLine('app.sidebar') })} onClick={toggleSidebar}>
        <Icon name="panel" />
      </button>
      <button
        type="button"
        className={assistantOpen ? 'icon-btn on' : 'icon-btn'}
        aria-pressed={assistantOpen}
        title={translate('shell.assistantAiKey', { key: keyLine('app.assistant') })}
        aria-label={translate('shell.assistantAiKey', { key: keyLine('app.assistant') })}
        onClick={() => setAssistantOpen((o) => !o)}
      >
        <Icon name="ai" />
      </button>
    </nav>
  ) : (
    <nav className="side" aria-label={translate('shell.sidebar')}>
      <ProfileSwitcher current={current} />
      {hasAccounts && (
        <>
          <button type="button" className="primary compose-btn" onClick={() => openCompose({ accountId: accountFilter })}>
            {translate('compose.newMessage')}
          </button>
          <VacationBadge show={setView} />
        </>
      )}
      <div className="nav-rows" role="group" aria-label={translate('shell.mainNav')}>
        {mainNav.map((n) =>
          navRow(n.id, n.label, n.icon, n.id === 'zgloszenia' ? openCount : n.id === 'propozycje' ? pending : undefined, n.id === 'propozycje' && pending > 0 ? translate('shell.proposalsPending') : undefined, mainNavKeys),
        )}
        {hasAccounts && (
          <button type="button" className="nav" data-nav="search" title={translate('shell.searchMailTitle')} onClick={() => ctx.selectMail('search')}>
            <Icon name="search" />
            <span className="nav-label">{translate('shell.searchMail')}</span>
          </button>
        )}
      </div>
      {!hasAccounts ? (
        <>
          <h2 className="side-head">{translate('shell.accounts')}</h2>
          <p className="side-empty">
            {translate('shell.noAccountsShort')}{' '}
            <button type="button" className="link" onClick={() => askSettings({ page: 'addAccount' })}>
              {translate('shell.addAccount')}
            </button>
          </p>
        </>
      ) : (
        <Sidebar selection={mailSelection} />
      )}
      <div className="side-gap" />
      <div className="side-foot">
      <div className="syncline" role="status">
        <span className="sync-text">{syncLine(stats, accounts)}</span>
        <button
          type="button"
          className={syncing ? 'icon-btn sync-btn spin' : 'icon-btn sync-btn'}
          disabled={syncing || !hasAccounts}
          title={translate('shell.syncNow')}
          aria-label={translate('shell.syncNow')}
          onClick={syncNow}
        >
          <Icon name="sync" set="nav" />
        </button>
      </div>
      {syncError && <div className="err" role="alert">{syncError}</div>}
      {statsLoader.error && <div className="err" role="alert">{translate('shell.statsFailed', { error: statsLoader.error })}</div>}
      <button type="button" className="nav" title={translate('shell.paletteTitle', { key: keyLine('app.palette') })} onClick={() => setPalette(true)}>
        <Icon name="search" />
        <span className="nav-label">{translate('shell.commands')}</span>
        <kbd className="kbd-hint">{keyLine('app.palette')}</kbd>
      </button>
      <button type="button" className={assistantOpen ? 'nav on' : 'nav'} aria-pressed={assistantOpen} onClick={() => setAssistantOpen((o) => !o)}>
        <Icon name="ai" />
        <span className="nav-label">{translate('shell.assistant')}</span>
        <kbd className="kbd-hint">{keyLine('app.assistant')}</kbd>
      </button>
      {navRow('ustawienia', 'shell.navSettings', 'gear')}
      <button type="button" className="nav" title={translate('shell.hideSidebarTitle', { key: keyLine('app.sidebar') })} onClick={toggleSidebar}>
        <Icon name="panel" />
        <span className="nav-label">{translate('shell.hideSidebar')}</span>
        <kbd className="kbd-hint">{keyLine('app.sidebar')}</kbd>
      </button>
      </div>
    </nav>
  );

  return (
    <AppContext.Provider value={ctx}>
      <FavoritesProvider notify={sidePrefs.notify}>
      <ToastHost>
      <ComposeHost>
        {sheet && <ShortcutSheet onClose={() => setSheet(false)} />}
        {whatsNew && version && <WhatsNewDialog version={version} onClose={() => setWhatsNew(false)} />}
        {palette && <CommandPalette onClose={() => setPalette(false)} />}
        <ContactCard onWrite={(to) => openCompose({ accountId: accountFilter, to })} />
        <div className="app">
          <UpdateBanner />
          <DigestBar />
          <SyncHintBanner accounts={accounts} openSettings={(id) => askSettings({ page: 'account', id, tab: 'sync' })} />
          <div
            className={hidden ? 'cols rail' : 'cols'}
            ref={(el) => {
              // Through the style object: the page's policy allows no style markup.
              if (!el) return;
              el.style.gridTemplateColumns = hidden ? '' : `${sideWidth}px minmax(0, 1fr) auto`;
              el.style.setProperty('--side-w', `${sideWidth}px`);
              el.style.setProperty('--list-w', `${listWidth}px`);
            }}
          >
            {sidebar}
            {!hidden && <WidthHandle label="sidebar.sidebarWidth" width={sideWidth} defaultWidth={220} onChange={sidePrefs.setWidth} />}
            <main className="detail">{detail}</main>
            <AssistantPanel
              open={assistantOpen}
              onClose={() => setAssistantOpen(false)}
              onOpenTicket={ctx.openTicket}
              onOpenAiSettings={() => askSettings({ page: 'ai' })}
              viewName={view}
              viewAccountId={view === 'zgloszenia' ? accountFilter : null}
              accounts={accounts}
              onDock={setDockWidth}
            />
          </div>
        </div>
        <CategoriesManagerHost />
      </ComposeHost>
      </ToastHost>
      </FavoritesProvider>
    </AppContext.Provider>
  );
}

export { isEditable };
