// Sidebar: the mail side of the frame's left column, below the main navigation: the Scheduled
// and To Pay rows, the unified boxes, favourites, categories, saved searches and the accounts
// with their folder trees, with the folder dialogs they open.
import { useEffect, useState } from 'react';
import { outbox, payments } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { useSubscription } from '../api/subscribe';
import { onEvent } from '../api';
import { useApp, type MailSelection } from '../frame/AppContext';
import { AiInstructionsDialog, DeleteFolderDialog, LookDialog, NewFolderDialog } from '../folders/dialogs';
import { translate, translatePlural } from '../i18n';
import { SavedSearchEditorHost, useFavorites } from '../saved';
import { openCategoriesManager } from '../categories';
import { Icon } from '../shell/Icon';
import { UnifiedBoxes } from './Boxes';
import { AccountTrees, type FolderDialog } from './FolderTree';
import { CategoriesSection, FavoritesSection, SavedSection } from './Lists';
import { item } from './menu';
import { RowText } from './Row';
import { kNarrowSidebar } from './prefs';
import { useSidebarPrefs } from './SidebarPrefsProvider';

export const kPaymentsPollMs = 60_000;

interface OutboxItem {
  kind?: string;
  status?: string;
}

export function Sidebar({ selection: chosen }: { selection: MailSelection }) {
  const app = useApp();
  // Rows are marked open only while the mail view shows their selection.
  const selection = app.view === 'poczta' ? chosen : null;
  const p = useSidebarPrefs();
  const favs = useFavorites();
  const [dialog, setDialog] = useState<FolderDialog | null>(null);
  const [expandRequest, setExpandRequest] = useState<{ accountId: number; path: string; n: number } | null>(null);
  const hasAccounts = app.accounts.length > 0;

  // While accounts exist, the background menu offers a new favourite group.
  const { setGlobalExtra } = p;
  useEffect(() => {
    setGlobalExtra(hasAccounts ? [item(translate('sidebar.favAddGroup'), () => favs.openCreate([]))] : null);
    return () => setGlobalExtra(null);
  }, [hasAccounts, setGlobalExtra, favs.openCreate]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className={p.width <= kNarrowSidebar ? 'sb narrow' : 'sb'} onContextMenu={(e) => e.target === e.currentTarget && p.globalMenu(e)}>
      <ScheduledRow />
      <ToPayRow />
      <UnifiedBoxes selection={selection} />
      <FavoritesSection selection={selection} />
      <CategoriesSection selection={selection} openManager={openCategoriesManager} />
      <SavedSection selection={selection} />
      {hasAccounts && <AccountTrees selection={selection} openDialog={setDialog} expandRequest={expandRequest} />}
      <SavedSearchEditorHost />
      {dialog?.kind === 'new' && (
        <NewFolderDialog
          account={dialog.account}
          parent={dialog.parent}
          reloadAccounts={app.reloadAccounts}
          onClose={() => setDialog(null)}
          onCreated={(full) => {
            if (dialog.parent) setExpandRequest((r) => ({ accountId: dialog.account.id, path: dialog.parent!.path, n: (r?.n ?? 0) + 1 }));
            p.notify(translate('sidebar.newFolderCreated', { path: full }));
          }}
        />
      )}
      {dialog?.kind === 'delete' && <DeleteFolderDialog folder={dialog.folder} account={dialog.account} reloadAccounts={app.reloadAccounts} onClose={() => setDialog(null)} onDone={p.notify} />}
      {dialog?.kind === 'look' && <LookDialog folder={dialog.folder} reloadAccounts={app.reloadAccounts} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'ai' && <AiInstructionsDialog folderId={dialog.folder.id} reloadAccounts={app.reloadAccounts} onClose={() => setDialog(null)} />}
    </div>
  );
}

function ScheduledRow() {
  const app = useApp();
  const status = useDataLoader(() => outbox.status() as Promise<{ items?: OutboxItem[] }>, [], { pollMs: 20_000 });
  useSubscription(onEvent.outboxChanged, status.reload);
  const items = status.data?.items ?? [];
  const waiting = items.filter((i) => i.kind === 'scheduled' || i.status === 'failed');
  const failed = items.filter((i) => i.status === 'failed').length;
  const on = app.view === 'zaplanowane';
  if (!waiting.length && !on) return null;
  return (
    <button
      type="button"
      className={on ? 'nav on' : 'nav'}
      data-nav="zaplanowane"
      aria-current={on ? 'page' : undefined}
      title={failed ? translate('tickets.schedNavTitleFailed', { count: failed }) : translate('tickets.schedNavTitle')}
      onClick={() => app.show('zaplanowane')}
    >
      <Icon name="calendar" />
      <RowText name={translate('tickets.scheduled')} nameClass="nav-label">
        {waiting.length > 0 && <span className={failed ? 'cnt bad' : 'cnt'}>{waiting.length}</span>}
      </RowText>
    </button>
  );
}

function ToPayRow() {
  const app = useApp();
  const badge = useDataLoader(() => payments.badge() as Promise<{ enabled: boolean; open: number; overdue: number }>, [], { pollMs: kPaymentsPollMs });
  const on = app.view === 'platnosci';
  const b = badge.data;
  if (!b || (!b.enabled && !on)) return null;
  return (
    <button
      type="button"
      className={on ? 'nav on' : 'nav'}
      data-nav="platnosci"
      aria-current={on ? 'page' : undefined}
      title={b.overdue > 0 ? translatePlural('mail.payNavOverdue', b.overdue) : translate('mail.payNavTitle')}
      onClick={() => app.show('platnosci')}
    >
      <Icon name="tag" />
      <RowText name={translate('mail.payTitle')} nameClass="nav-label">
        {b.open > 0 && <span className={b.overdue > 0 ? 'cnt bad' : 'cnt'}>{b.open}</span>}
      </RowText>
    </button>
  );
}
