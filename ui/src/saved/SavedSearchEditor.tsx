// SavedSearchEditor: one editor at a time for the whole page, for a new search (from the mail
// view's current state or empty) or an existing one. Saving puts the record into the store and
// opens it in the mail view.
import { useState, useSyncExternalStore } from 'react';
import { savedSearches } from '../api';
import { errorText } from '../api/errorText';
import { useApp } from '../frame/AppContext';
import { FolderPicker, folderDisplayName } from '../folders/core';
import { ModalDialog } from '../shell/ModalDialog';
import { translate } from '../i18n';
import { useCategories } from './CategoryStore';
import { checkEditor, defaultSearchName, emptyCriteria, parseDays, type SavedSearch, type SavedSearchCriteria, type SummaryNames } from './savedSearch';
import { savedSearchStore, useSavedSearches } from './SavedSearchStore';

type Request = { search: SavedSearch } | { criteria: SavedSearchCriteria; skipped: boolean };

let current: { request: Request; n: number } | null = null;
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

export function openSavedSearchEditor(request: Request = { criteria: emptyCriteria(), skipped: false }): void {
  current = { request, n: (current?.n ?? 0) + 1 };
  tell();
}

function closeEditor(): void {
  current = null;
  tell();
}

export function SavedSearchEditorHost() {
  const state = useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => current,
  );
  if (!state) return null;
  return <SavedSearchEditor key={state.n} request={state.request} onClose={closeEditor} />;
}

const daysText = (n: number | null) => (n === null ? '' : String(n));

function SavedSearchEditor({ request, onClose }: { request: Request; onClose: () => void }) {
  const app = useApp();
  const cats = useCategories();
  const all = useSavedSearches();
  const editing = 'search' in request ? request.search : null;
  const start: SavedSearchCriteria = 'search' in request ? request.search : request.criteria;
  const names: SummaryNames = {
    accountEmail: (id) => app.accounts.find((a) => a.id === id)?.email,
    folderName: (id) => {
      const f = app.accounts.flatMap((a) => a.folders).find((x) => x.id === id);
      return f ? folderDisplayName(f) : undefined;
    },
    categoryName: (id) => cats.find((c) => c.id === id)?.name,
  };
  // A new search's name follows its conditions until the user writes one.
  const [ownName, setOwnName] = useState<string | null>(editing?.name ?? null);
  const [text, setText] = useState(start.text);
  const [from, setFrom] = useState(start.from);
  const [accountId, setAccountId] = useState<number | null>(start.accountId);
  const [folderId, setFolderId] = useState<number | null>(start.folderId);
  const [unread, setUnread] = useState(start.unread);
  const [attachments, setAttachments] = useState(start.attachments);
  const [flagged, setFlagged] = useState(start.flagged);
  const [categoryId, setCategoryId] = useState<number | null>(start.categoryId);
  const [newer, setNewer] = useState(daysText(start.newerDays));
  const [older, setOlder] = useState(daysText(start.olderDays));
  const [count, setCount] = useState<'unread' | 'all'>(editing?.count ?? 'unread');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name =
    ownName ??
    defaultSearchName(
      { text, from, accountId, folderId, unread, attachments, flagged, categoryId, newerDays: parseDays(newer) ?? null, olderDays: parseDays(older) ?? null },
      names,
      all.map((s) => s.name),
    );

  const submit = async () => {
    if (busy) return;
    const checked = checkEditor({ name, text, from, accountId, folderId, unread, attachments, flagged, categoryId, newer, older });
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const input = { ...checked.criteria, name: checked.name, count };
      const saved = (editing ? await savedSearches.update(editing.id, input) : await savedSearches.create(input)) as SavedSearch;
      if (saved && typeof saved.id === 'number') savedSearchStore.put(saved);
      void savedSearchStore.refresh();
      onClose();
      if (saved && typeof saved.id === 'number') app.selectMail({ saved: saved.id });
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const enter = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void submit();
    }
  };
  const account = app.accounts.find((a) => a.id === accountId);
  return (
    <ModalDialog
      title={translate(editing ? 'sidebar.savedDlgEdit' : 'sidebar.savedDlgNew')}
      onClose={onClose}
      busy={busy}
      error={error}
      wide
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void submit()}>
            {translate(editing ? 'common.save' : 'sidebar.savedSaveOpen')}
          </button>
        </>
      }
    >
      {'skipped' in request && request.skipped && <p className="hint">{translate('sidebar.savedSkipped')}</p>}
      {editing?.gone && <p className="err">{translate(editing.gone === 'folder' ? 'sidebar.savedGoneFolder' : 'sidebar.savedGoneCategory')}</p>}
      <label className="field">
        <span>{translate('common.name')}</span>
        <input data-autofocus="" value={name} maxLength={60} onChange={(e) => setOwnName(e.target.value)} onKeyDown={enter} />
      </label>
      <label className="field">
        <span>{translate('sidebar.savedTextLabel')}</span>
        <input value={text} maxLength={200} placeholder={translate('sidebar.savedTextPh')} onChange={(e) => setText(e.target.value)} onKeyDown={enter} />
      </label>
      <label className="field">
        <span>{translate('sidebar.savedFromLabel')}</span>
        <input value={from} maxLength={200} placeholder={translate('sidebar.savedFromPh')} onChange={(e) => setFrom(e.target.value)} onKeyDown={enter} />
      </label>
      <label className="field">
        <span>{translate('sidebar.savedAccountLabel')}</span>
        <select
          value={accountId ?? ''}
          onChange={(e) => {
            setAccountId(e.target.value ? Number(e.target.value) : null);
            setFolderId(null);
          }}
        >
          <option value="">{translate('sidebar.savedAllAccounts')}</option>
          {app.accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.email}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{translate('sidebar.savedFolderLabel')}</span>
        <FolderPicker accounts={account ? [account] : []} value={folderId} onChange={setFolderId} emptyLabel={translate('sidebar.savedAllFolders')} disabled={!account} label={translate('sidebar.savedFolderLabel')} />
      </label>
      <div className="field-row">
        <label>
          <input type="checkbox" checked={unread} onChange={(e) => setUnread(e.target.checked)} /> {translate('sidebar.savedOnlyUnread')}
        </label>{' '}
        <label>
          <input type="checkbox" checked={attachments} onChange={(e) => setAttachments(e.target.checked)} /> {translate('sidebar.savedOnlyAttachments')}
        </label>{' '}
        <label>
          <input type="checkbox" checked={flagged} onChange={(e) => setFlagged(e.target.checked)} /> {translate('sidebar.savedOnlyFlagged')}
        </label>
      </div>
      <label className="field">
        <span>{translate('sidebar.savedNewerLabel')}</span>
        <input inputMode="numeric" value={newer} placeholder={translate('sidebar.savedDaysPh')} onChange={(e) => setNewer(e.target.value)} onKeyDown={enter} />
      </label>
      <label className="field">
        <span>{translate('sidebar.savedOlderLabel')}</span>
        <input inputMode="numeric" value={older} placeholder={translate('sidebar.savedDaysPh')} onChange={(e) => setOlder(e.target.value)} onKeyDown={enter} />
      </label>
      {cats.length > 0 && (
        <label className="field">
          <span>{translate('sidebar.savedCategoryLabel')}</span>
          <select value={categoryId ?? ''} onChange={(e) => setCategoryId(e.target.value ? Number(e.target.value) : null)}>
            <option value="">{translate('sidebar.savedAnyCategory')}</option>
            {cats.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <fieldset className="field">
        <legend>{translate('sidebar.savedCounter')}</legend>
        <label>
          <input type="radio" name="saved-count" checked={count === 'unread'} onChange={() => setCount('unread')} /> {translate('sidebar.savedCounterUnread')}
        </label>{' '}
        <label>
          <input type="radio" name="saved-count" checked={count === 'all'} onChange={() => setCount('all')} /> {translate('sidebar.savedCounterAll')}
        </label>
      </fieldset>
      <p className="hint">{translate('sidebar.savedHint')}</p>
    </ModalDialog>
  );
}
