// One account's settings screen: the header with its sync state, the tab strip with the dirty
// marks, and every panel built at once (the hidden ones only hidden), so each loads its data
// when the screen opens.
import { useCallback, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { core } from '../../api';
import { translate } from '../../i18n';
import { dateTime, relativeTime as relative } from '../../i18n/format';
import { setAccountTab } from '../../prefs';
import { RulesEditor } from '../../rules';
import { AccountKnowledge } from '../knowledge/KnowledgePage';
import { AccountTemplates } from '../templates/TemplatesPage';
import { AccountTab } from './AccountTab';
import { AiTab } from './AiTab';
import { FoldersTab } from './FoldersTab';
import { changedFields, dirtyTabs, formPatch, shownFields, type FormEdits, type FormFields } from './form';
import { StateSyncCard } from './SyncTab';
import { kAccountTabs, startTab, tabKeyTarget } from './tabs';
import { TicketsTab } from './TicketsTab';
import type { AccountRecord } from './types';

export function StatusPill({ account, absolute }: { account: AccountRecord; absolute?: boolean }) {
  if (account.lastError)
    return (
      <span className="pill tone-p1" title={account.lastError}>
        {translate('settings.syncError')}
      </span>
    );
  if (account.lastSync)
    return <span className="pill tone-ok">{translate('settings.syncedAgo', { when: absolute ? dateTime(account.lastSync) : relative(account.lastSync) })}</span>;
  return <span className="pill">{translate('settings.neverSynced')}</span>;
}

export function AccountSettings({ account, reloadAccounts, onRemoved, initialTab }: { account: AccountRecord; reloadAccounts: () => Promise<void> | void; onRemoved: () => void; initialTab?: string }) {
  const [edits, setEdits] = useState<FormEdits>({});
  const [name, setName] = useState(account.name ?? '');
  const [syncFound, setSyncFound] = useState(false);
  const strip = useRef<HTMLDivElement>(null);
  const reload = useCallback(async () => {
    await reloadAccounts();
  }, [reloadAccounts]);
  const form = shownFields(account, edits);
  const edit = (e: Partial<FormFields>) => setEdits((old) => ({ ...old, ...e }));
  // The one save of the form: every edited field of the three cards, then the accounts again;
  // the edits that went are dropped, so the fields show the stored values from then on.
  const save = async () => {
    const patch = formPatch(account, edits);
    const sent = changedFields(account, edits);
    if (Object.keys(patch).length) await core.accountUpdate(account.id, patch);
    await reload();
    setEdits((old) => {
      const next = { ...old };
      for (const k of sent) delete next[k];
      return next;
    });
  };

  const panels: Partial<Record<string, ReactNode>> = {
    konto: <AccountTab account={account} name={name} setName={setName} reload={reload} onRemoved={onRemoved} />,
    foldery: <FoldersTab account={account} form={form} edit={edit} save={save} reload={() => void reload()} />,
    reguly: <RulesEditor account={account} />,
    zgloszenia: <TicketsTab account={account} form={form} edit={edit} save={save} reload={reload} />,
    ai: <AiTab account={account} form={form} edit={edit} save={save} reload={reload} />,
    gotowe: <AccountTemplates accountId={account.id} email={account.email} />,
    wiedza: <AccountKnowledge accountId={account.id} email={account.email} />,
    sync: <StateSyncCard account={account} onFound={setSyncFound} />,
  };
  const tabs = kAccountTabs.filter((t) => panels[t.id]);
  const ids = tabs.map((t) => t.id as string);
  const [tab, setTab] = useState(() => startTab(initialTab, ids));
  const dirty = dirtyTabs(account, edits);
  if (name.trim() !== (account.name ?? '').trim()) dirty.add('konto');

  const choose = (id: string, focus = false) => {
    setTab(id);
    setAccountTab(id);
    if (focus) strip.current?.querySelector<HTMLElement>(`[data-tab="${id}"]`)?.focus();
  };
  const onKey = (e: KeyboardEvent) => {
    const at = tabKeyTarget(e.key, ids.indexOf(tab), ids.length);
    if (at === null) return;
    e.preventDefault();
    choose(ids[at], true);
  };

  return (
    <div className="accset" data-account={account.id}>
      <div className="card accset-head">
        <div className="accset-title">
          <h1>{account.name || account.email}</h1>
          <StatusPill account={account} absolute />
        </div>
        {account.name && <p className="hint">{account.email}</p>}
        {account.lastError && (
          <div className="err" role="alert">
            {translate('settings.aiLastError', { error: account.lastError })}
          </div>
        )}
      </div>
      <div className="tabstrip" role="tablist" aria-label={translate('settings.accSections')} ref={strip} onKeyDown={onKey}>
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`acctab-${account.id}-${t.id}`}
            data-tab={t.id}
            aria-selected={tab === t.id}
            aria-controls={`accpanel-${account.id}-${t.id}`}
            tabIndex={tab === t.id ? 0 : -1}
            className={tab === t.id ? 'tab on' : 'tab'}
            onClick={() => choose(t.id)}
          >
            {translate(t.label)}
            {dirty.has(t.id) && (
              <span className="dirty-dot" title={translate('settings.accUnsaved')} aria-label={translate('settings.accUnsaved')}>
                •
              </span>
            )}
            {t.id === 'sync' && syncFound && (
              <span className="found-dot" title={translate('settings.accSyncFound')} aria-label={translate('settings.accSyncFound')}>
                •
              </span>
            )}
          </button>
        ))}
      </div>
      {tabs.map((t) => (
        <div key={t.id} role="tabpanel" id={`accpanel-${account.id}-${t.id}`} aria-labelledby={`acctab-${account.id}-${t.id}`} hidden={tab !== t.id} className="accpanel" data-panel={t.id}>
          {panels[t.id]}
        </div>
      ))}
    </div>
  );
}
