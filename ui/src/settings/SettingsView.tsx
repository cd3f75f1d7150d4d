// The Settings view: the navigation column with the accounts and the topic pages, and the chosen
// screen beside it. The open page survives a reload of this window (session storage), the
// Advanced group's state is kept per machine; an open account or the add form do not survive.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { translate } from '../i18n';
import { relativeTime } from '../i18n/format';
import { takeLanguageReturn } from '../i18n';
import { setSettingsAdvanced, setSettingsPage, settingsAdvanced, settingsPage, write } from '../prefs';
import { useApp } from '../frame/AppContext';
import { AccountAddForm } from './account/AccountAddForm';
import { SecretsInMemoryNote } from './parts';
import { AccountSettings } from './account/AccountSettings';
import type { AccountRecord } from './account/types';
import { ConnectorsPage } from './connectors/ConnectorsPage';
import { publishContext } from './currentContext';
import { AppearancePage } from './general/AppearancePage';
import { NotificationsPage } from './general/NotificationsPage';
import { ReadingWritingPage } from './general/ReadingWritingPage';
import { AiSettingsPage } from './ai/AiSettingsPage';
import { DiagnosticsPage } from './app/DiagnosticsPage';
import { McpPage } from './app/McpPage';
import { ProfilesPage } from './app/ProfilesPage';
import { UpdatesPage } from './app/UpdatesPage';
import { KnowledgePage } from './knowledge/KnowledgePage';
import { TemplatesPage } from './templates/TemplatesPage';
import { TicketRulesPage } from './work/TicketRulesPage';
import { TicketsSettingsPage } from './work/TicketsSettingsPage';
import { advancedOpen, avatarTone, builtGroups, initialSelection, type PageId, type SettingsSelection } from './pages';
import './settings.css';

// The pages of this build; the column lists these only.
const kPages: Partial<Record<PageId, (go: (id: PageId) => void) => ReactNode>> = {
  appearance: () => <AppearancePage />,
  notifications: () => <NotificationsPage />,
  reading: () => <ReadingWritingPage />,
  tickets: (go) => <TicketsSettingsPage openRules={() => go('ticketRules')} />,
  ticketRules: () => <TicketRulesPage />,
  templates: () => <TemplatesPage />,
  knowledge: () => <KnowledgePage />,
  ai: () => <AiSettingsPage />,
  profile: () => <ProfilesPage />,
  updates: () => <UpdatesPage />,
  connectors: () => <ConnectorsPage />,
  mcp: () => <McpPage />,
  diag: () => <DiagnosticsPage />,
};
const kBuilt = new Set(Object.keys(kPages));

export interface SettingsInputs {
  startAdd?: number;
  startAi?: number;
  startProfile?: number;
  startSync?: { id: number; n: number; tab?: string } | null;
}

export function SettingsView({ startAdd = 0, startAi = 0, startProfile = 0, startSync = null }: SettingsInputs) {
  const app = useApp();
  const accounts = app.accounts as unknown as AccountRecord[];
  const [selection, setSelection] = useState<SettingsSelection>(() => initialSelection(takeLanguageReturn(), settingsPage(), kBuilt));
  const [expanded, setExpanded] = useState(settingsAdvanced);
  const nav = useRef<HTMLElement>(null);
  const main = useRef<HTMLDivElement>(null);

  const select = (next: SettingsSelection) => {
    setSelection(next);
    if (next.kind === 'page') setSettingsPage(next.id);
    else write('quillmar.settingsPage', null, 'session');
    // In the narrow layout the columns stack: bring the chosen screen into view.
    requestAnimationFrame(() => {
      const n = nav.current?.getBoundingClientRect();
      const m = main.current?.getBoundingClientRect();
      if (n && m && m.top > n.top + 20) main.current?.scrollIntoView({ block: 'start' });
    });
  };

  // The frame's requests, in the order of the inputs; a page this build lacks selects nothing.
  useEffect(() => {
    if (startAdd > 0) select({ kind: 'add' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startAdd]);
  useEffect(() => {
    if (startAi > 0) select(kBuilt.has('ai') ? { kind: 'page', id: 'ai' } : { kind: 'none' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startAi]);
  useEffect(() => {
    if (startProfile > 0) select(kBuilt.has('profile') ? { kind: 'page', id: 'profile' } : { kind: 'none' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startProfile]);
  useEffect(() => {
    if (startSync) select({ kind: 'account', id: startSync.id, n: startSync.n, tab: startSync.tab ?? 'sync' });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startSync?.n]);

  // The assistant's context: the open account while this view is shown.
  const accountId = selection.kind === 'account' ? selection.id : null;
  useEffect(() => {
    publishContext({ accountId, folderId: null });
  }, [accountId]);
  useEffect(() => () => publishContext({ accountId: null, folderId: null }), []);

  const groups = useMemo(() => builtGroups(kBuilt), []);
  const showAdvanced = advancedOpen(expanded, selection);
  const toggleAdvanced = () => {
    setExpanded((e) => {
      setSettingsAdvanced(!e);
      return !e;
    });
  };

  const isPage = (id: string) => selection.kind === 'page' && selection.id === id;
  const content = (() => {
    if (selection.kind === 'add')
      return (
        <AccountAddForm
          onCancel={() => select({ kind: 'none' })}
          onDone={async (a) => {
            await app.reloadAccounts();
            select({ kind: 'account', id: a.id });
          }}
        />
      );
    if (selection.kind === 'account') {
      const a = accounts.find((x) => x.id === selection.id);
      if (!a) return <p className="empty-state card">{translate('settings.accountGone')}</p>;
      return (
        <AccountSettings
          key={`${a.id}:${selection.n ?? 0}`}
          account={a}
          initialTab={selection.tab}
          reloadAccounts={app.reloadAccounts}
          onRemoved={() => {
            void app.reloadAccounts();
            select({ kind: 'none' });
          }}
        />
      );
    }
    if (selection.kind === 'page') return kPages[selection.id]?.((id) => select({ kind: 'page', id })) ?? null;
    return <p className="empty-state card">{translate('settings.pickAccount')}</p>;
  })();

  return (
    <section className="view settings" data-view="ustawienia" data-page={selection.kind === 'page' ? selection.id : selection.kind} aria-label={translate('shell.navSettings')}>
      <div className="setgrid">
        <nav className="setlist" aria-label={translate('settings.navLabel')} ref={nav}>
          <h1 className="view-title">{translate('settings.title')}</h1>
          <h2 className="setlist-head">{translate('settings.accounts')}</h2>
          {accounts.length === 0 ? (
            <div className="setlist-empty">
              <p>{translate('settings.noAccounts')}</p>
              <p className="hint">{translate('settings.noAccountsHint')}</p>
            </div>
          ) : (
            accounts.map((a, i) => {
              const on = selection.kind === 'account' && selection.id === a.id;
              const label = a.name || a.email;
              return (
                <button key={a.id} type="button" className={on ? 'setacc on' : 'setacc'} aria-current={on ? 'page' : undefined} data-account={a.id} onClick={() => select({ kind: 'account', id: a.id })}>
                  <span className={`setavatar tone-${avatarTone(i)}`} aria-hidden="true">
                    {label.charAt(0).toUpperCase()}
                  </span>
                  <span className="setacc-text">
                    <span className="setacc-name">{label}</span>
                    {a.name && <span className="setacc-addr">{a.email}</span>}
                    <AccountPill account={a} />
                    {a.lastError && <span className="setacc-err">{a.lastError}</span>}
                  </span>
                </button>
              );
            })
          )}
          <button type="button" className={selection.kind === 'add' || accounts.length === 0 ? 'primary setadd' : 'secondary setadd'} aria-current={selection.kind === 'add' ? 'page' : undefined} data-action="add-account" onClick={() => select({ kind: 'add' })}>
            {translate('settings.addAccount')}
          </button>
          {groups.map((g) => {
            const open = !g.advanced || showAdvanced;
            return (
              <div key={g.id} className="setgroup" data-group={g.id}>
                {g.advanced ? (
                  <>
                    <button type="button" className="setlist-head toggle" aria-expanded={open} onClick={toggleAdvanced}>
                      {open ? '▾' : '▸'} {translate(g.title)}
                    </button>
                    {!open && <p className="hint">{translate('settings.groupAdvancedHint')}</p>}
                  </>
                ) : (
                  <h2 className="setlist-head">{translate(g.title)}</h2>
                )}
                {open &&
                  g.pages.map((p) => (
                    <button key={p.id} type="button" className={isPage(p.id) ? 'setnav on' : 'setnav'} aria-current={isPage(p.id) ? 'page' : undefined} data-page-link={p.id} onClick={() => select({ kind: 'page', id: p.id })}>
                      {translate(p.title)}
                    </button>
                  ))}
              </div>
            );
          })}
        </nav>
        <div className="setmain" ref={main}>
          <SecretsInMemoryNote />
          {content}
        </div>
      </div>
    </section>
  );
}

function AccountPill({ account }: { account: AccountRecord }) {
  if (account.lastError)
    return (
      <span className="pill tone-p1" title={account.lastError}>
        {translate('settings.syncError')}
      </span>
    );
  if (account.lastSync) return <span className="pill tone-ok">{translate('settings.syncedAgo', { when: relativeTime(account.lastSync) })}</span>;
  return <span className="pill">{translate('settings.neverSynced')}</span>;
}
