// The user's own sections: favourite folder groups, mail categories and saved searches.
import { useRef, useState } from 'react';
import { categories as catApi, savedSearches as savedApi } from '../api';
import { errorText } from '../api/errorText';
import { useApp, type MailSelection } from '../frame/AppContext';
import { folderDisplayName } from '../folders/core';
import { ModalDialog } from '../shell/ModalDialog';
import { translate, translatePlural } from '../i18n';
import { categoryStore, openSavedSearchEditor, savedSearchStore, summaryText, useCategories, useFavorites, useSavedSearches, type SavedSearch } from '../saved';
import { ConfirmDialog } from '../shell/ConfirmDialog';
import { Icon } from '../shell/Icon';
import { Counter } from './Counter';
import { dragCarriesMove, parseMovePayload } from './dropMove';
import { formatCount } from './counters';
import { item } from './menu';
import { Row, RowText } from './Row';
import { useSidebarPrefs } from './SidebarPrefsProvider';
import { isWatched, type SideAccount } from './types';
import { dropInto } from './useDrop';

const sel = (s: MailSelection, key: 'group' | 'category' | 'saved', id: number) => typeof s === 'object' && s !== null && (s as Record<string, unknown>)[key] === id;
const kRefuseNoteMs = 4000;

export function FavoritesSection({ selection }: { selection: MailSelection }) {
  const app = useApp();
  const p = useSidebarPrefs();
  const favs = useFavorites();
  const lastRefusal = useRef(0);
  const accounts = app.accounts as unknown as SideAccount[];
  if (!accounts.length || !favs.groups.length) return null;
  const all = accounts.flatMap((a) => a.folders.map((f) => ({ f, a })));
  const keys = favs.groups.map((g) => String(g.id));
  return (
    <div className="sb-section" role="group" aria-label={translate('sidebar.favorites')}>
      <div className="sb-head">
        <span className="sb-head-label">{translate('sidebar.favorites')}</span>
        <button type="button" className="icon-btn" title={translate('sidebar.favNew')} aria-label={translate('sidebar.favNew')} onClick={() => favs.openCreate([])}>
          +
        </button>
      </div>
      {favs.groups.map((g) => {
        const members = g.members.map((m) => all.find((x) => x.f.id === m.folderId)).filter((x): x is (typeof all)[number] => !!x);
        const watchedMembers = members.filter((x) => isWatched(x.f));
        const numbers = {
          unread: g.unread,
          total: g.total,
          size: watchedMembers.reduce((s, x) => s + ((x.f as { sizeBytes?: number | null }).sizeBytes ?? 0), 0),
          tickets: watchedMembers.reduce((s, x) => s + (p.counts?.folders?.[String(x.f.id)] ?? 0), 0),
        };
        const lines = members.length
          ? members.map((x) => `${x.a.email}: ${folderDisplayName(x.f)}${isWatched(x.f) ? '' : ` (${translate('sidebar.unwatched')})`}`)
          : [translate('sidebar.favNoFolders')];
        const single = g.members.filter((m) => m.watched);
        const target = single.length === 1 ? all.find((x) => x.f.id === single[0].folderId) : undefined;
        return (
          <Row
            key={g.id}
            entry={{
              scope: 'favorites',
              key: String(g.id),
              keys,
              countKey: `fav:${g.id}`,
              onOrder: (ids) => favs.reorder(ids.map(Number)),
              menu: () => [
                item(translate('sidebar.favChooseFolders'), () => favs.openChoose(g)),
                item(translate('sidebar.renameEllipsis'), () => favs.openRename(g)),
                item(translate('sidebar.favDelete'), () => favs.openDelete(g), { danger: true }),
              ],
            }}
            name={g.name}
            title={[g.name, translate('sidebar.totalsTitle', { total: formatCount(g.total), unread: formatCount(g.unread) }), ...lines].join('\n')}
            on={sel(selection, 'group', g.id)}
            className={g.unread > 0 ? 'hasunread' : undefined}
            onOpen={() => app.selectMail({ group: g.id })}
            drop={{
              onDragEnter: (e) => {
                if (!dragCarriesMove(e.dataTransfer.types) || target) return;
                const now = Date.now();
                if (now - lastRefusal.current < kRefuseNoteMs) return;
                lastRefusal.current = now;
                p.notify(translate(g.members.length ? 'sidebar.favDropMany' : 'sidebar.favDropEmpty', { name: g.name }));
              },
              onDragOver: (e) => {
                if (!dragCarriesMove(e.dataTransfer.types)) return;
                if (!target) {
                  e.dataTransfer.dropEffect = 'none';
                  return;
                }
                e.preventDefault();
                e.dataTransfer.dropEffect = 'move';
              },
              onDrop: (e) => {
                if (!target) return;
                e.preventDefault();
                void dropInto(e.dataTransfer, target.f.id, folderDisplayName(target.f), p.notify, () => {
                  app.reloadAccounts();
                  favs.reload();
                });
              },
            }}
          >
            {g.emoji ? (
              <span aria-hidden="true">{g.emoji}</span>
            ) : (
              <span
                ref={(el) => {
                  if (el && g.color) el.style.color = g.color;
                }}
              >
                <Icon name="starFilled" />
              </span>
            )}
            <RowText name={g.name}>
              <Counter mode={p.modeFor(`fav:${g.id}`)} badges={p.badges} numbers={numbers} />
            </RowText>
          </Row>
        );
      })}
    </div>
  );
}

export function CategoriesSection({ selection, openManager }: { selection: MailSelection; openManager?: () => void }) {
  const app = useApp();
  const p = useSidebarPrefs();
  const cats = useCategories();
  const [renaming, setRenaming] = useState<{ id: number; name: string } | null>(null);
  if (!app.accounts.length || !cats.length) return null;
  const open = p.expanded('categories');
  const manage = () => (openManager ? openManager() : app.show('ustawienia'));
  return (
    <div className="sb-section" role="group" aria-label={translate('sidebar.categories')}>
      <Row entry={{ scope: 'categories-head', key: 'head', keys: [], fixed: true, menu: () => [item(translate('sidebar.catManage'), manage)] }} name={translate('sidebar.categories')} className="sb-head-row" onOpen={() => p.setExpanded('categories', !open)}
        after={
          <button type="button" className="sb-chev" aria-expanded={open} aria-label={translate(open ? 'sidebar.catCollapse' : 'sidebar.catExpand')} title={open ? undefined : translate('sidebar.catShow')} onClick={() => p.setExpanded('categories', !open)}>
            {open ? '▾' : '▸'}
          </button>
        }
      >
        <span className="sb-name">{translate('sidebar.categories')}</span>
      </Row>
      {open &&
        cats.map((c) => (
          <Row
            key={c.id}
            entry={{ scope: 'categories', key: String(c.id), keys: [], fixed: true, menu: () => [item(translate('sidebar.renameEllipsis'), () => setRenaming({ id: c.id, name: c.name })), item(translate('sidebar.catManage'), manage)] }}
            name={c.name}
            title={translate('sidebar.catRowTitle', { name: c.name, total: formatCount(c.total), unread: formatCount(c.unread) })}
            on={sel(selection, 'category', c.id)}
            className={c.unread > 0 ? 'hasunread' : undefined}
            onOpen={() => app.selectMail({ category: c.id })}
            drop={{
              onDragOver: (e) => {
                if (!dragCarriesMove(e.dataTransfer.types)) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = 'copy';
              },
              onDrop: (e) => {
                e.preventDefault();
                const payload = parseMovePayload(e.dataTransfer);
                if (!payload) return;
                if (!payload.messageIds.length) {
                  p.notify(translate('sidebar.catDropTicketsOnly', { name: c.name }));
                  return;
                }
                catApi.setOnMessages(payload.messageIds, [c.id], []).then(
                  (results: { ok: boolean; error?: string; local?: boolean }[]) => {
                    const list = Array.isArray(results) ? results : [];
                    const bad = list.filter((r) => !r.ok);
                    if (bad.length)
                      p.notify(translate('sidebar.catPartial', { name: c.name, ok: list.length - bad.length, total: list.length, error: bad.find((r) => r.error)?.error ?? translate('sidebar.unknownError') }));
                    else {
                      const text = translate('sidebar.catSet', { name: c.name, messages: translatePlural('common.messages', list.length) });
                      p.notify(list.some((r) => r.local) ? `${text} ${translate('mail.localCategoryNote')}` : text);
                    }
                    void categoryStore.refresh();
                  },
                  (err: unknown) => {
                    p.notify(translate('sidebar.catSetFailed', { name: c.name, error: errorText(err) }));
                    void categoryStore.refresh();
                  },
                );
              },
            }}
          >
            <span
              className="sb-cat-dot"
              ref={(el) => {
                if (el && c.color) el.style.setProperty('--cat', c.color);
              }}
            />
            <RowText name={c.name}>{c.unread > 0 && <span className="fcnt"><span className="fcnt-new">{formatCount(c.unread)}</span></span>}</RowText>
          </Row>
        ))}
      {renaming && (
        <RenameDialog
          title={translate('sidebar.catRenameTitle')}
          note={translate('sidebar.catRenameNote')}
          max={40}
          name={renaming.name}
          onClose={() => setRenaming(null)}
          onSave={async (name) => {
            await catApi.update(renaming.id, { name });
            await categoryStore.refresh();
          }}
        />
      )}
    </div>
  );
}

export function SavedSection({ selection }: { selection: MailSelection }) {
  const app = useApp();
  const p = useSidebarPrefs();
  const list = useSavedSearches();
  const cats = useCategories();
  const [renaming, setRenaming] = useState<SavedSearch | null>(null);
  const [deleting, setDeleting] = useState<SavedSearch | null>(null);
  if (!app.accounts.length || !list.length) return null;
  const open = p.expanded('saved');
  const names = {
    accountEmail: (id: number) => app.accounts.find((a) => a.id === id)?.email,
    folderName: (id: number) => {
      const f = app.accounts.flatMap((a) => a.folders).find((x) => x.id === id);
      return f ? folderDisplayName(f) : undefined;
    },
    categoryName: (id: number) => cats.find((c) => c.id === id)?.name,
  };
  const keys = list.map((s) => String(s.id));
  const act = (run: () => Promise<unknown>, done?: string) =>
    run().then(
      () => {
        if (done) p.notify(done);
        void savedSearchStore.refresh();
      },
      (e: unknown) => p.notify(errorText(e)),
    );
  return (
    <div className="sb-section" role="group" aria-label={translate('sidebar.savedSearches')}>
      <Row entry={{ scope: 'saved-head', key: 'head', keys: [], fixed: true, menu: () => [item(translate('sidebar.savedNew'), () => openSavedSearchEditor())] }} name={translate('sidebar.savedSearches')} className="sb-head-row" onOpen={() => p.setExpanded('saved', !open)}
        after={
          <>
            <button type="button" className="icon-btn" title={translate('sidebar.savedNew')} aria-label={translate('sidebar.savedNew')} onClick={() => openSavedSearchEditor()}>
              +
            </button>
            <button type="button" className="sb-chev" aria-expanded={open} aria-label={translate(open ? 'sidebar.savedCollapse' : 'sidebar.savedExpand')} title={open ? undefined : translate('sidebar.savedShow')} onClick={() => p.setExpanded('saved', !open)}>
              {open ? '▾' : '▸'}
            </button>
          </>
        }
      >
        <span className="sb-name">{translate('sidebar.savedSearches')}</span>
      </Row>
      {open &&
        list.map((s) => {
          const gone = s.gone ? translate(s.gone === 'folder' ? 'sidebar.savedGoneFolder' : 'sidebar.savedGoneCategory') : null;
          const number = s.count === 'all' ? s.totalCount : s.unreadCount;
          return (
            <Row
              key={s.id}
              entry={{
                scope: 'saved',
                key: String(s.id),
                keys,
                onOrder: (ids) => {
                  savedSearchStore.reorderLocally(ids.map(Number));
                  act(() => savedApi.reorder(ids.map(Number)));
                },
                menu: () => [
                  item(translate('sidebar.savedEdit'), () => openSavedSearchEditor({ search: s })),
                  item(translate('sidebar.renameEllipsis'), () => setRenaming(s)),
                  item(translate('sidebar.savedCountUnread'), () => act(() => savedApi.setCount(s.id, 'unread')), { checked: s.count !== 'all', radio: true }),
                  item(translate('sidebar.savedCountAll'), () => act(() => savedApi.setCount(s.id, 'all')), { checked: s.count === 'all', radio: true }),
                  item(translate('sidebar.savedDelete'), () => setDeleting(s), { danger: true }),
                ],
              }}
              name={s.name}
              title={`${s.name}\n${gone ?? summaryText(s, names)}`}
              on={sel(selection, 'saved', s.id)}
              data={{ 'data-saved': s.id }}
              onOpen={() => app.selectMail({ saved: s.id })}
            >
              <Icon name="search" />
              <RowText name={s.name}>
                {gone ? (
                  <span className="sb-gone" aria-label={gone}>
                    !
                  </span>
                ) : number > 0 ? (
                  <span className="fcnt">{s.count === 'all' ? <span className="fcnt-all">{formatCount(number)}</span> : <span className="fcnt-new">{formatCount(number)}</span>}</span>
                ) : null}
              </RowText>
            </Row>
          );
        })}
      {renaming && (
        <RenameDialog title={translate('sidebar.savedRenameTitle')} max={60} name={renaming.name} onClose={() => setRenaming(null)} onSave={async (name) => {
          await savedApi.rename(renaming.id, name);
          await savedSearchStore.refresh();
        }} />
      )}
      {deleting && (
        <ConfirmDialog
          title={translate('sidebar.savedDeleteTitle')}
          confirmLabel={translate('sidebar.savedDeleteConfirm')}
          danger
          onClose={() => setDeleting(null)}
          onConfirm={async () => {
            await savedApi.remove(deleting.id);
            p.notify(translate('sidebar.savedDeleted', { name: deleting.name }));
            await savedSearchStore.refresh();
          }}
        >
          <p>{translate('sidebar.savedDeleteText', { name: deleting.name })}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

function RenameDialog({ title, note, max, name, onClose, onSave }: { title: string; note?: string; max: number; name: string; onClose: () => void; onSave: (name: string) => Promise<void> }) {
  const [value, setValue] = useState(name);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    const v = value.trim();
    if (!v || v === name) {
      onClose();
      return;
    }
    setBusy(true);
    try {
      await onSave(v);
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      title={title}
      onClose={onClose}
      busy={busy}
      error={error}
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void submit()}>
            {translate('common.save')}
          </button>
        </>
      }
    >
      <label className="field">
        <span>{translate('common.name')}</span>
        <input data-autofocus="" value={value} maxLength={max} onChange={(e) => setValue(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void submit()} />
      </label>
      {note && <p className="hint">{note}</p>}
    </ModalDialog>
  );
}
