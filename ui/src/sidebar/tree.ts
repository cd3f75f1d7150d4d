// The rows of one account's folder tree in the sidebar: only watched folders and the branches
// that lead to them, each level in its stored order, the children of collapsed nodes left out.
// A collapsed node counts its whole kept subtree, an open one itself only.
import { buildFolderTree, pruneFolderTree, type FolderNode } from '../folders/core';
import type { CounterNumbers } from './counters';
import { folderScope, nodeCollapsed } from './prefs';
import { isWatched, type SideFolder } from './types';

export interface TreeRow {
  node: FolderNode<SideFolder>;
  level: number;
  siblings: string[]; // the level's keys in shown order, for reordering
  scope: string;
  hasChildren: boolean;
  collapsed: boolean;
  numbers: CounterNumbers;
  hasTickets: boolean;
}

const own = (f: SideFolder, tickets: Record<string, number>): CounterNumbers =>
  isWatched(f) ? { unread: f.unread ?? 0, total: f.total ?? 0, size: f.sizeBytes ?? 0, tickets: tickets[String(f.id)] ?? 0 } : { unread: 0, total: 0, size: 0, tickets: 0 };

function subtree(n: FolderNode<SideFolder>, tickets: Record<string, number>): CounterNumbers {
  const sum = own(n.folder, tickets);
  for (const c of n.children) {
    const s = subtree(c, tickets);
    sum.unread += s.unread;
    sum.total += s.total;
    sum.size += s.size;
    sum.tickets += s.tickets;
  }
  return sum;
}

export function sidebarTree(
  accountId: number,
  folders: SideFolder[],
  tickets: Record<string, number>,
  collapsedState: Record<string, boolean>,
  ordered: <T>(scope: string, items: T[], key: (item: T) => string) => T[],
): TreeRow[] {
  const kept = pruneFolderTree(buildFolderTree(folders), isWatched);
  const rows: TreeRow[] = [];
  const walk = (nodes: FolderNode<SideFolder>[], parentPath: string | null, level: number) => {
    const scope = folderScope(accountId, parentPath);
    const list = ordered(scope, nodes, (n) => n.folder.path);
    const siblings = list.map((n) => n.folder.path);
    for (const n of list) {
      const hasChildren = n.children.length > 0;
      const collapsed = hasChildren && nodeCollapsed(collapsedState, n.folder.path, n.children.length);
      rows.push({
        node: n,
        level,
        siblings,
        scope,
        hasChildren,
        collapsed,
        numbers: collapsed ? subtree(n, tickets) : own(n.folder, tickets),
        hasTickets: String(n.folder.id) in tickets,
      });
      if (hasChildren && !collapsed) walk(n.children, n.folder.path, level + 1);
    }
  };
  walk(kept, '', 0);
  return rows;
}

// Sums over an account's watched folders (the account row's counter).
export function accountNumbers(folders: SideFolder[], tickets: number): CounterNumbers {
  const w = folders.filter(isWatched);
  return {
    unread: w.reduce((s, f) => s + (f.unread ?? 0), 0),
    total: w.reduce((s, f) => s + (f.total ?? 0), 0),
    size: w.reduce((s, f) => s + (f.sizeBytes ?? 0), 0),
    tickets,
  };
}
