// The accounts with their folder trees: account rows with counters and "New Folder…", and under
// each the tree of watched folders with collapse state per computer, progress bars of running
// loads, drops that move mail in, and the folder menu.
import { useEffect, useState } from 'react';
import { emitWindow } from '../api/windowEvents';
import { useApp, type MailSelection } from '../frame/AppContext';
import { FolderIcon, folderDisplayName } from '../folders/core';
import { deletionBlocked } from '../folders/dialogs/rules';
import { translate } from '../i18n';
import { useFavorites } from '../saved';
import { Counter } from './Counter';
import { formatCount, sidebarSize } from './counters';
import { head, item, sep, type MenuItem } from './menu';
import { readCollapsed, writeCollapsed } from './prefs';
import { progressShare, progressText } from './progress';
import { useFolderProgress } from './progressStore';
import { Row, RowText } from './Row';
import { useSidebarPrefs } from './SidebarPrefsProvider';
import { accountNumbers, sidebarTree, type TreeRow } from './tree';
import { isWatched, type SideAccount, type SideFolder } from './types';
import { dropInto, useFolderDrop } from './useDrop';

export type FolderDialog =
  | { kind: 'new'; account: SideAccount; parent: SideFolder | null }
  | { kind: 'delete'; account: SideAccount; folder: SideFolder }
  | { kind: 'look'; folder: SideFolder }
  | { kind: 'ai'; folder: SideFolder };

interface Props {
  selection: MailSelection;
  openDialog: (d: FolderDialog) => void;
  expandRequest: { accountId: number; path: string; n: number } | null;
}

export function AccountTrees({ selection, openDialog, expandRequest }: Props) {
  const app = useApp();
  const p = useSidebarPrefs();
  const accounts = app.accounts as unknown as SideAccount[];
  const ordered = p.ordered('accounts', accounts, (a) => String(a.id));
  const keys = ordered.map((a) => String(a.id));
  return (
    <div className="sb-section">
      <h2 className="side-head">{translate('shell.accounts')}</h2>
      {ordered.map((a, i) => (
        <AccountBlock key={a.id} account={a} tone={i % 5} keys={keys} selection={selection} openDialog={openDialog} expandRequest={expandRequest} />
      ))}
    </div>
  );
}

function AccountBlock({ account, tone, keys, selection, openDialog, expandRequest }: { account: SideAccount; tone: number; keys: string[] } & Props) {
  const app = useApp();
  const p = useSidebarPrefs();
  const on = app.accountFilter === account.id;
  const tickets = p.counts?.accounts?.[String(account.id)] ?? 0;
  const n = accountNumbers(account.folders, tickets);
  const defaultParent = () => {
    const d = account.folders.find((f) => f.delimiter)?.delimiter ?? null;
    if (!d) return null;
    const inbox = account.folders.find((f) => f.path.toUpperCase() === 'INBOX');
    const prefix = `INBOX${d}`.toUpperCase();
    return inbox && account.folders.every((f) => f === inbox || f.path.toUpperCase().startsWith(prefix)) ? inbox : null;
  };
  return (
    <div className="sb-account" data-account-block={account.id}>
      <Row
        entry={{ scope: 'accounts', key: String(account.id), keys, countKey: `acc:${account.id}`, menu: () => [item(translate('sidebar.menuNewFolder'), () => openDialog({ kind: 'new', account, parent: defaultParent() }))] }}
        name={account.email}
        title={`${translate(on ? 'shell.accShowAll' : 'shell.accShowOnly')}\n${translate('sidebar.accountBadgeTitle', { unread: formatCount(n.unread) })}`}
        on={on}
        className="acc"
        data={{ 'data-account': account.id }}
        onOpen={() => {
          app.setAccountFilter(on ? null : account.id);
          if (app.view !== 'zgloszenia') app.show('zgloszenia');
        }}
      >
        <span className={`acc-avatar tone${tone}`} aria-hidden="true">
          {(account.name || account.email).charAt(0).toUpperCase()}
        </span>
        <span className="sb-name acc-addr">{account.email}</span>
        {account.lastError && <span className="acc-err" title={account.lastError} aria-label={account.lastError} />}
        <Counter mode={p.modeFor(`acc:${account.id}`)} badges={p.badges} numbers={n} />
      </Row>
      <FolderTree account={account} selection={selection} openDialog={openDialog} expandRequest={expandRequest} />
    </div>
  );
}

function FolderTree({ account, selection, openDialog, expandRequest }: { account: SideAccount } & Props) {
  const p = useSidebarPrefs();
  const [collapsed, setCollapsedState] = useState(() => readCollapsed(account.id));
  const setCollapsed = (path: string, value: boolean) =>
    setCollapsedState((c) => {
      const next = { ...c, [path]: value };
      writeCollapsed(account.id, next);
      return next;
    });
  // A parent that just got a new subfolder opens to show it.
  useEffect(() => {
    if (expandRequest && expandRequest.accountId === account.id) setCollapsed(expandRequest.path, false);
  }, [expandRequest?.n]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = sidebarTree(account.id, account.folders, p.counts?.folders ?? {}, collapsed, p.ordered);
  return (
    <div role="tree" aria-label={translate('sidebar.foldersOf', { email: account.email })} className="sb-tree">
      {rows.map((r) => (
        <FolderRow key={r.node.folder.id} row={r} account={account} on={selection === r.node.folder.id} toggle={() => setCollapsed(r.node.folder.path, !r.collapsed)} open={() => r.collapsed && setCollapsed(r.node.folder.path, false)} openDialog={openDialog} />
      ))}
    </div>
  );
}

function FolderRow({ row, account, on, toggle, open, openDialog }: { row: TreeRow; account: SideAccount; on: boolean; toggle: () => void; open: () => void; openDialog: (d: FolderDialog) => void }) {
  const app = useApp();
  const p = useSidebarPrefs();
  const favs = useFavorites();
  const progress = useFolderProgress();
  const f = row.node.folder;
  const watched = isWatched(f);
  const name = folderDisplayName(f);
  const load = progress.running.get(f.id);
  const drop = useFolderDrop({
    accepts: watched,
    onHoverOpen: row.collapsed ? open : undefined,
    onDrop: (data) => void dropInto(data, f.id, name, p.notify, () => app.reloadAccounts()),
  });

  const size = f.sizeBytes == null ? translate('sidebar.sizeUnknown') : f.sizePartial ? translate('sidebar.sizeAtLeast', { size: sidebarSize(f.sizeBytes) }) : sidebarSize(f.sizeBytes);
  const values = { total: formatCount(f.total ?? 0), unread: formatCount(f.unread ?? 0), size, open: formatCount(p.counts?.folders?.[String(f.id)] ?? 0) };
  const title = load
    ? `${name}\n${progressText(load)}`
    : watched
      ? `${name}\n${translate(row.hasTickets ? 'sidebar.folderTitleTickets' : 'sidebar.folderTitle', values)}`
      : translate('sidebar.notWatched', { name });

  const menu = (): MenuItem[] => {
    const out: MenuItem[] = [];
    if (f.selectable && favs.groups.length + 1 > 0) {
      out.push(head(translate('sidebar.favAddTo')));
      for (const g of favs.groups) {
        const member = g.members.some((m) => m.folderId === f.id);
        out.push(item(g.name, () => void favs.toggleFolder(g, { id: f.id, name }).then(p.notify), { checked: member, title: translate(member ? 'sidebar.favRemoveFrom' : 'sidebar.favAddToName', { name: g.name }) }));
      }
      out.push(item(translate('sidebar.favNewShort'), () => favs.openCreate([f.id])), sep);
    }
    out.push(
      item(f.aiInstructionsFrom && !f.aiInstructions ? translate('sidebar.aiHintsFrom', { folder: f.aiInstructionsFrom }) : translate('sidebar.aiHints'), () => openDialog({ kind: 'ai', folder: f }), {
        checked: !!f.aiInstructions,
        title: translate('sidebar.aiHintsTitle'),
      }),
      item(translate('sidebar.lookMenu'), () => openDialog({ kind: 'look', folder: f })),
    );
    if (f.selectable) out.push(item(translate('sidebar.menuFolderAttachments'), () => emitWindow('gallery', { kind: 'folder', id: f.id })));
    const blocked = deletionBlocked(f, account.folders);
    out.push(
      sep,
      item(translate('sidebar.menuNewSubfolder'), () => openDialog({ kind: 'new', account, parent: f })),
      item(translate('sidebar.menuDeleteFolder'), () => (blocked ? p.notify(blocked) : openDialog({ kind: 'delete', account, folder: f })), { muted: !!blocked, title: blocked ?? undefined, danger: !blocked }),
    );
    return out;
  };

  const share = load ? progressShare(load) : null;
  const n = row.numbers;
  return (
    <Row
      entry={{ scope: row.scope, key: f.path, keys: row.siblings, countKey: `fold:${f.id}`, menu }}
      name={name}
      title={title}
      on={on}
      level={row.level}
      expanded={row.hasChildren ? !row.collapsed : undefined}
      indent={20 + 14 * row.level - 20}
      className={[n.unread > 0 ? 'hasunread' : '', watched ? '' : 'branch', drop.over ? 'drop-ok' : ''].filter(Boolean).join(' ')}
      drop={drop.handlers}
      data={{ 'data-folder': f.id, 'data-path': f.path }}
      onOpen={() => (watched ? app.selectMail(f.id) : row.hasChildren ? toggle() : undefined)}
      before={
        row.hasChildren ? (
          <button type="button" className="sb-chev" aria-label={translate(row.collapsed ? 'sidebar.expandName' : 'sidebar.collapseName', { name })} onClick={toggle}>
            {row.collapsed ? '▸' : '▾'}
          </button>
        ) : (
          <span className="sb-chev-gap" />
        )
      }
    >
      <FolderIcon folder={f} expanded={row.hasChildren && !row.collapsed} />
      <RowText name={name}>
        <Counter mode={p.modeFor(`fold:${f.id}`)} badges={p.badges} numbers={n} />
      </RowText>
      {load && (
        <span
          className={share === null ? 'sb-progress sliding' : 'sb-progress'}
          role="progressbar"
          aria-label={progressText(load)}
          ref={(el) => {
            if (el && share !== null) el.style.setProperty('--pct', `${share}%`);
          }}
        >
          <span />
        </span>
      )}
    </Row>
  );
}
