// FavoritesProvider: the favourite folder groups for the sidebar and the mail view, with their
// dialogs (create and edit, folder chooser, delete) and the folder menu's add and remove.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { favorites as favApi } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { useApp } from '../frame/AppContext';
import { translate } from '../i18n';
import { ConfirmDialog } from '../shell/ConfirmDialog';
import { FavoriteFoldersDialog, FavoriteGroupDialog } from './FavoriteDialogs';

export interface FavoriteGroup {
  id: number;
  name: string;
  emoji: string;
  color: string | null;
  unread: number;
  total: number;
  members: { folderId: number; watched: boolean }[];
}

export interface FavoritesValue {
  groups: FavoriteGroup[];
  loaded: boolean;
  byId: (id: number) => FavoriteGroup | undefined;
  reload: () => void;
  openCreate: (folderIds: number[]) => void;
  openRename: (g: FavoriteGroup) => void;
  openChoose: (g: FavoriteGroup) => void;
  openDelete: (g: FavoriteGroup) => void;
  toggleFolder: (g: FavoriteGroup, folder: { id: number; name: string }) => Promise<string>;
  reorder: (ids: number[]) => void;
}

const Ctx = createContext<FavoritesValue | null>(null);

export function useFavorites(): FavoritesValue {
  const v = useContext(Ctx);
  if (!v) throw new Error('useFavorites outside FavoritesProvider');
  return v;
}

export const kFavoritesPollMs = 20_000;

type DialogState = { kind: 'create'; folderIds: number[] } | { kind: 'edit'; group: FavoriteGroup } | { kind: 'choose'; group: FavoriteGroup } | { kind: 'delete'; group: FavoriteGroup } | null;

export function FavoritesProvider({ children, notify }: { children?: ReactNode; notify?: (text: string) => void }) {
  const app = useApp();
  const hasAccounts = app.accounts.length > 0;
  const loader = useDataLoader(() => favApi.list() as Promise<FavoriteGroup[]>, [], { pollMs: kFavoritesPollMs, enabled: hasAccounts });
  const [localOrder, setLocalOrder] = useState<{ ids: number[]; from: unknown } | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const say = useCallback((t: string) => notify?.(t), [notify]);

  const groups = useMemo(() => {
    const list = Array.isArray(loader.data) ? loader.data : [];
    // A drag order shows until the next answer replaces it.
    if (!localOrder || localOrder.from !== loader.data) return list;
    const byId = new Map(list.map((g) => [g.id, g]));
    return [...localOrder.ids.map((id) => byId.get(id)).filter((g): g is FavoriteGroup => !!g), ...list.filter((g) => !localOrder.ids.includes(g.id))];
  }, [loader.data, localOrder]);

  const value = useMemo<FavoritesValue>(
    () => ({
      groups,
      loaded: loader.data !== undefined,
      byId: (id) => groups.find((g) => g.id === id),
      reload: loader.reload,
      openCreate: (folderIds) => setDialog({ kind: 'create', folderIds }),
      openRename: (group) => setDialog({ kind: 'edit', group }),
      openChoose: (group) => setDialog({ kind: 'choose', group }),
      openDelete: (group) => setDialog({ kind: 'delete', group }),
      toggleFolder: async (g, folder) => {
        const member = g.members.some((m) => m.folderId === folder.id);
        try {
          if (member) await favApi.removeFolder(g.id, folder.id);
          else await favApi.addFolder(g.id, folder.id);
          return translate(member ? 'sidebar.favFolderRemoved' : 'sidebar.favFolderAdded', { folder: folder.name, group: g.name });
        } catch (e) {
          return errorText(e);
        } finally {
          loader.reload();
        }
      },
      reorder: (ids) => {
        setLocalOrder({ ids, from: loader.data });
        favApi.reorder(ids).then(loader.reload, (e: unknown) => {
          // The list did not change, so its next answer may be the same object: drop the order.
          setLocalOrder(null);
          say(errorText(e));
          loader.reload();
        });
      },
    }),
    [groups, loader.data, loader.reload, say],
  );

  const close = () => setDialog(null);
  return (
    <Ctx.Provider value={value}>
      {children}
      {dialog?.kind === 'create' && (
        <FavoriteGroupDialog
          folderIds={dialog.folderIds}
          onClose={close}
          onCreated={(group, hadFolders) => {
            loader.reload();
            if (hadFolders) {
              say(translate('sidebar.favCreated', { name: group.name }));
              close();
            } else setDialog({ kind: 'choose', group });
          }}
          onSaved={() => loader.reload()}
        />
      )}
      {dialog?.kind === 'edit' && <FavoriteGroupDialog group={dialog.group} onClose={close} onSaved={() => loader.reload()} />}
      {dialog?.kind === 'choose' && <FavoriteFoldersDialog group={dialog.group} accounts={app.accounts} onClose={close} onSaved={() => loader.reload()} />}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          title={translate('sidebar.favDeleteTitle')}
          confirmLabel={translate('common.delete')}
          danger
          onClose={close}
          onConfirm={async () => {
            await favApi.remove(dialog.group.id);
            loader.reload();
          }}
        >
          <p>{translate('sidebar.favDeleteQuestion', { name: dialog.group.name })}</p>
          <p>{translate('sidebar.favDeleteNote')}</p>
        </ConfirmDialog>
      )}
    </Ctx.Provider>
  );
}
