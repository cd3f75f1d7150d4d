// The favourite group dialog (name, emoji, colour) and the folder chooser over all accounts.
import { useState } from 'react';
import { favorites as favApi } from '../api';
import { errorText } from '../api/errorText';
import type { Account } from '../frame/AppContext';
import { FolderIcon, buildFolderTree, flattenFolderTree, folderBreadcrumbs, folderDisplayName } from '../folders/core';
import { ModalDialog } from '../shell/ModalDialog';
import { translate, translatePlural } from '../i18n';
import type { FavoriteGroup } from './FavoritesProvider';

export const kGroupColors = ['#2563eb', '#16a34a', '#9333ea', '#ea580c', '#db2777', '#0891b2', '#4b5563'];
const kFilterAbove = 15;

interface GroupProps {
  group?: FavoriteGroup;
  folderIds?: number[];
  onClose: () => void;
  onCreated?: (g: FavoriteGroup, hadFolders: boolean) => void;
  onSaved: () => void;
}

export function FavoriteGroupDialog({ group, folderIds = [], onClose, onCreated, onSaved }: GroupProps) {
  const [name, setName] = useState(group?.name ?? '');
  const [emoji, setEmoji] = useState(group?.emoji ?? '');
  const [color, setColor] = useState<string | null>(group?.color || null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (group) {
        await favApi.update(group.id, { name: name.trim(), emoji: emoji.trim(), color: color ?? '' });
        onSaved();
        onClose();
      } else {
        const created = (await favApi.create({ name: name.trim(), emoji: emoji.trim(), color, folderIds })) as FavoriteGroup;
        onCreated?.(created, folderIds.length > 0);
      }
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      title={translate(group ? 'sidebar.favEdit' : 'sidebar.favNew')}
      onClose={onClose}
      busy={busy}
      error={error}
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy || !name.trim()} onClick={() => void submit()}>
            {busy ? translate('sidebar.wait') : translate(group ? 'common.save' : 'common.next')}
          </button>
        </>
      }
    >
      <label className="field">
        <span>{translate('common.name')}</span>
        <input data-autofocus="" value={name} maxLength={60} placeholder={translate('sidebar.favNamePlaceholder')} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void submit()} />
      </label>
      <label className="field">
        <span>Emoji</span>
        <input value={emoji} maxLength={4} placeholder="—" onChange={(e) => setEmoji(e.target.value)} />
      </label>
      <div className="field">
        <span>{translate('sidebar.color')}</span>
        <div className="look-grid" role="radiogroup" aria-label={translate('sidebar.color')}>
          <button type="button" role="radio" className="look-cell" aria-checked={color === null} aria-label={translate('sidebar.colorDefault')} title={translate('sidebar.colorDefault')} onClick={() => setColor(null)}>
            <span className="look-dot none" />
          </button>
          {kGroupColors.map((c) => (
            <button
              key={c}
              type="button"
              role="radio"
              className="look-cell"
              aria-checked={color === c}
              aria-label={c}
              onClick={() => setColor(c)}
              ref={(el) => {
                if (el) el.style.color = c;
              }}
            >
              <span className="look-dot" />
            </button>
          ))}
        </div>
      </div>
      <p className="hint">
        {translate('sidebar.favAbout')} {!group && folderIds.length === 0 && translate('sidebar.favNextStep')}
      </p>
    </ModalDialog>
  );
}

export function FavoriteFoldersDialog({ group, accounts, onClose, onSaved }: { group: FavoriteGroup; accounts: Account[]; onClose: () => void; onSaved: () => void }) {
  const [chosen, setChosen] = useState<number[]>(group.members.map((m) => m.folderId));
  const [filter, setFilter] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const all = accounts.flatMap((a) => a.folders.map((f) => ({ ...f, accountId: a.id })));
  const q = filter.trim().toLocaleLowerCase();
  const spans = new Set(all.filter((f) => chosen.includes(f.id)).map((f) => f.accountId)).size;
  const summary = spans > 1 ? translatePlural('sidebar.favChosenFrom', chosen.length, { accounts: spans }) : translatePlural('sidebar.favChosen', chosen.length);
  const save = async () => {
    setBusy(true);
    try {
      await favApi.setFolders(group.id, chosen);
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      title={translate('sidebar.favFoldersTitle', { name: group.name })}
      onClose={onClose}
      busy={busy}
      error={error}
      wide
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void save()}>
            {translate('common.save')}
          </button>
        </>
      }
    >
      <div className="fcheck-tools">
        {all.length > kFilterAbove && <input type="search" placeholder={translate('sidebar.filterFolders')} aria-label={translate('sidebar.filterFolders')} value={filter} onChange={(e) => setFilter(e.target.value)} />}
        <button type="button" className="link" onClick={() => setChosen([])}>
          {translate('sidebar.clear')}
        </button>
      </div>
      <div className="fcheck-list">
        {accounts.map((a) => (
          <div key={a.id} role="group" aria-label={a.email}>
            <h3>{a.email}</h3>
            {flattenFolderTree(buildFolderTree(a.folders))
              .filter((n) => !q || n.folder.name.toLocaleLowerCase().includes(q))
              .map((n) => {
                const f = n.folder;
                return (
                  <label
                    key={f.id}
                    className={f.selectable ? 'fcheck-row' : 'fcheck-row muted'}
                    title={f.selectable ? f.name : translate('sidebar.branchOnly', { name: f.name })}
                    ref={(el) => {
                      if (el) el.style.paddingLeft = `${q ? 8 : 8 + 16 * n.level}px`;
                    }}
                  >
                    <input type="checkbox" disabled={!f.selectable} checked={chosen.includes(f.id)} onChange={(e) => setChosen((c) => (e.target.checked ? [...c, f.id] : c.filter((x) => x !== f.id)))} />
                    <FolderIcon folder={f} size={16} />
                    <span>{folderDisplayName(f)}</span>
                    {!f.watch && <span className="fcheck-crumbs">· {translate('sidebar.unwatched')}</span>}
                    {q && <span className="fcheck-crumbs">{folderBreadcrumbs(f)}</span>}
                  </label>
                );
              })}
          </div>
        ))}
      </div>
      <p className="hint">
        {summary} {translate('sidebar.favUnwatchedNote')}
      </p>
    </ModalDialog>
  );
}
