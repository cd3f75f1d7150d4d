// What the mail view knows about a selection of the user's own lists (a favourite group, a
// category, a saved search): whether it is still being looked up, exists or is gone, and the
// favourite group's head line.
import { folderDisplayName, type AccountInfo, type FolderInfo } from '../folders/core';
import { translate } from '../i18n';
import type { Scope } from './types';

export type SelectionState = 'ok' | 'loading' | 'gone';

export interface KnownList {
  loaded: boolean;
  has: (id: number) => boolean;
}

// Folders, boxes and the search are always there (an unwatched folder has its own page); a
// group, category or saved search exists only while its list says so.
export function selectionState(scope: Scope | 'search' | null, lists: { group: KnownList; category: KnownList; saved: KnownList }): SelectionState {
  if (scope === null || typeof scope !== 'object') return 'ok';
  const [kind, id] = 'group' in scope ? (['group', scope.group] as const) : 'category' in scope ? (['category', scope.category] as const) : 'saved' in scope ? (['saved', scope.saved] as const) : [null, 0];
  if (kind === null) return 'ok';
  const list = lists[kind];
  if (list.has(id)) return 'ok';
  return list.loaded ? 'gone' : 'loading';
}

export interface GroupMembers {
  members: { folderId: number; watched: boolean }[];
}

// A favourite group's watched folders, the accounts they span, and the title listing every member.
export function groupHead(g: GroupMembers, accounts: AccountInfo[]): { watched: number; accounts: number; title: string } {
  const lines: string[] = [];
  const spanned = new Set<number>();
  let watched = 0;
  for (const m of g.members) {
    let found: { folder: FolderInfo; account: AccountInfo } | null = null;
    for (const a of accounts) {
      const f = a.folders.find((x) => x.id === m.folderId);
      if (f) found = { folder: f, account: a };
    }
    if (!found) continue;
    if (m.watched) {
      watched++;
      spanned.add(found.account.id);
    }
    lines.push(`${found.account.email}: ${folderDisplayName(found.folder)}${m.watched ? '' : ` ${translate('mail.notWatched')}`}`);
  }
  return { watched, accounts: spanned.size, title: lines.length ? lines.join('\n') : translate('mail.noFolders') };
}
