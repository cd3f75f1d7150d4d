// The Folders tab: which folder serves each role, the account's folder table with its whole-mail
// controls, and how often and how far back mail is downloaded.
import { useState } from 'react';
import { folderRoles } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { buildFolderTree, flattenFolderTree, folderDisplayName } from '../../folders/core';
import { AccountHistory, FolderTable } from '../../folders/table';
import { translate } from '../../i18n';
import { ErrorLine, SaveAction, SettingRow, SettingsCard } from '../parts';
import type { FormFields } from './form';
import type { AccountRecord } from './types';

const kIntervals = [30, 60, 120, 300, 900, 1800, 3600, 0];

export function intervalLabel(s: number): string {
  if (s === 0) return translate('settings.accIntervalManual');
  return translate(`settings.interval${s}`);
}

export function intervalHint(s: number): string {
  if (s === 0) return translate('settings.accIntervalManualHint');
  return s < 120 ? `${translate('settings.accIntervalHint')} ${translate('settings.accIntervalFastHint')}` : translate('settings.accIntervalHint');
}

export function FoldersTab({ account, form, edit, save, reload }: { account: AccountRecord; form: FormFields; edit: (e: Partial<FormFields>) => void; save: () => Promise<void>; reload: () => void }) {
  return (
    <>
      <SpecialFolders account={account} />
      <SettingsCard title={translate('settings.tabFolders')} className="foldertable">
        <FolderTable account={account} reloadAccounts={reload} />
        <h3>{translate('settings.accAllMail')}</h3>
        <p className="hint">{translate('settings.accAllMailHint')}</p>
        <AccountHistory account={account} reloadAccounts={reload} />
      </SettingsCard>
      <SettingsCard title={translate('settings.accFetch')}>
        <SettingRow label={translate('settings.accInterval')} hint={intervalHint(form.syncInterval)} htmlFor={`acc-int-${account.id}`}>
          <select id={`acc-int-${account.id}`} className="w220" value={form.syncInterval} onChange={(e) => edit({ syncInterval: Number(e.target.value) })}>
            {kIntervals.map((s) => (
              <option key={s} value={s}>
                {intervalLabel(s)}
              </option>
            ))}
          </select>
        </SettingRow>
        <SettingRow label={translate('settings.accSyncDays')} hint={translate('settings.accSyncDaysHint')} htmlFor={`acc-days-${account.id}`}>
          <input id={`acc-days-${account.id}`} className="w90" inputMode="numeric" value={form.syncDays} onChange={(e) => edit({ syncDays: e.target.value })} />
        </SettingRow>
        <SaveAction label={translate('settings.accSaveSettings')} run={save} />
      </SettingsCard>
    </>
  );
}

interface Role {
  role: string;
  detected: { name: string } | null;
  detectedBy: string;
  used: { id: number; name: string } | null;
  choice: 'auto' | 'none' | 'folder';
  manualMissing: boolean;
  manualPath: string | null;
  others: string[];
}
interface Roles {
  roles: Role[];
  gmail: boolean;
  pendingSent: number;
}

function SpecialFolders({ account }: { account: AccountRecord }) {
  const data = useDataLoader(() => folderRoles.get(account.id) as Promise<Roles>, [account.id]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const options = flattenFolderTree(buildFolderTree(account.folders)).filter((n) => n.folder.selectable && n.folder.role !== 'inbox' && n.folder.name.toUpperCase() !== 'INBOX');
  const run = async (action: () => Promise<unknown>, after?: (v: unknown) => void) => {
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      const v = await action();
      after?.(v);
    } catch (e) {
      setError(errorText(e));
    }
    await data.reload();
    setBusy(false);
  };
  const d = data.data;
  const roles = Array.isArray(d?.roles) ? d.roles : [];
  const sent = roles.find((r) => r.role === 'sent');
  const sentUsable = !!sent?.used && sent.choice !== 'none';
  const autoLabel = (r: Role) => {
    if (!r.detected) return translate('settings.rolesAutoNone');
    const key = r.detectedBy === 'server' ? 'settings.rolesAutoServer' : r.detectedBy === 'name' ? 'settings.rolesAutoName' : 'settings.rolesAuto';
    return translate(key, { folder: r.detected.name });
  };
  const value = (r: Role) => {
    if (r.choice === 'none') return 'none';
    if (r.choice === 'folder' && r.used && account.folders.some((f) => f.id === r.used!.id)) return String(r.used.id);
    return 'auto';
  };
  return (
    <SettingsCard title={translate('settings.rolesTitle')} className="roles">
      <p className="hint">{translate('settings.rolesIntro')}</p>
      {data.error && <ErrorLine text={translate('common.loadFailed', { error: data.error })} />}
      {roles.map((r) => (
        <div className="setrow" key={r.role} data-role={r.role}>
          <div className="setrow-main">
            <label className="setrow-label" htmlFor={`role-${account.id}-${r.role}`}>
              {translate(`settings.role${r.role.charAt(0).toUpperCase()}${r.role.slice(1)}`)}
            </label>
            <select
              id={`role-${account.id}-${r.role}`}
              disabled={busy}
              value={value(r)}
              onChange={(e) => {
                const v = e.target.value;
                const choice = v === 'auto' ? {} : v === 'none' ? { noCopy: true } : { folderId: Number(v) };
                void run(() => folderRoles.set(account.id, r.role, choice));
              }}
            >
              <option value="auto">{autoLabel(r)}</option>
              {r.role === 'sent' && <option value="none">{translate('settings.rolesNoCopy')}</option>}
              {options.map((n) => (
                <option key={n.folder.id} value={n.folder.id} title={n.folder.name}>
                  {'\u00a0\u00a0'.repeat(n.level) + folderDisplayName(n.folder)}
                </option>
              ))}
            </select>
          </div>
          {r.choice === 'none' ? (
            <p className="hint">{translate('settings.rolesNoCopyNote')}</p>
          ) : r.used ? (
            <p className="hint">{translate(r.role === 'sent' ? 'settings.rolesUsedSent' : 'settings.rolesUsed', { folder: r.used.name })}</p>
          ) : r.role === 'sent' ? (
            <p className="warn">{translate('settings.rolesNoSent')}</p>
          ) : (
            <p className="hint">{translate('settings.rolesNone')}</p>
          )}
          {r.others?.length > 0 && <p className="hint">{translate('settings.rolesOthers', { folders: r.others.join(', ') })}</p>}
          {r.manualMissing && r.manualPath && <ErrorLine text={translate('settings.rolesMissing', { folder: r.manualPath })} />}
        </div>
      ))}
      {d?.gmail && <p className="hint">{translate('settings.rolesGmail')}</p>}
      {(d?.pendingSent ?? 0) > 0 && (
        <div className="box" data-pending={d!.pendingSent}>
          <p>{translate('settings.rolesPending', { n: d!.pendingSent })}</p>
          <div className="row-actions">
            <button type="button" disabled={busy || !sentUsable} onClick={() => void run(() => folderRoles.savePending(account.id), (n) => setNote(translate('settings.rolesPendingSaved', { n: Number(n) || 0 })))}>
              {translate('settings.rolesPendingSave', { n: d!.pendingSent })}
            </button>
            <button
              type="button"
              className="secondary"
              disabled={busy}
              onClick={() => {
                if (window.confirm(translate('settings.rolesPendingDiscardConfirm', { n: d!.pendingSent }))) void run(() => folderRoles.discardPending(account.id));
              }}
            >
              {translate('settings.rolesPendingDiscard')}
            </button>
          </div>
          {!sentUsable && <p className="hint">{translate('settings.rolesPickSentFirst')}</p>}
        </div>
      )}
      {note && <p className="ok-text">{note}</p>}
      <ErrorLine text={error} />
    </SettingsCard>
  );
}
