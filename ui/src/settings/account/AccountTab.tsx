// The Account tab: the servers and the name, a new mail password, the signature, the account's
// read-receipt policy, the automatic reply and the removal of the account from this program.
import { useEffect, useRef, useState } from 'react';
import { core, receipts } from '../../api';
import { errorText } from '../../api/errorText';
import { RichEditor } from '../../editor';
import { translate } from '../../i18n';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { SaveAction, SecretsInMemoryNote, SettingRow, SettingsCard, useSecretText, useSetting } from '../parts';
import type { AccountRecord } from './types';
import { VacationCard } from './VacationCard';

const secLabel = (s: string) => (s === 'tls' ? 'SSL/TLS' : s === 'starttls' ? 'STARTTLS' : translate('settings.secNone'));

export function AccountTab({ account, name, setName, reload, onRemoved }: { account: AccountRecord; name: string; setName: (v: string) => void; reload: () => Promise<void> | void; onRemoved: () => void }) {
  const [signature, setSignature] = useState(account.signature ?? '');
  const [removing, setRemoving] = useState(false);
  const a = account;
  return (
    <>
      <SettingsCard title={translate('settings.accDetails')}>
        <p className="hint" data-servers>
          {`IMAP ${a.imapHost}:${a.imapPort} (${secLabel(a.imapSecurity)}) · SMTP ${a.smtpHost}:${a.smtpPort} (${secLabel(a.smtpSecurity)}) · `}
          {translate('settings.accUser', { name: a.username })}
        </p>
        <label className="stack">
          <span>{translate('settings.accountName')}</span>
          <input value={name} data-field="name" onChange={(e) => setName(e.target.value)} />
        </label>
        <SaveAction
          run={async () => {
            await core.accountUpdate(a.id, { name: name.trim() });
            await reload();
          }}
        />
      </SettingsCard>
      <AccountPassword account={a} />
      <SettingsCard title={translate('settings.signature')} className="signature">
        <RichEditor value={signature} onChange={setSignature} minHeight={90} label={translate('settings.signature')} />
        <SaveAction
          label={translate('settings.saveSignature')}
          run={async () => {
            await core.accountUpdate(a.id, { signature });
            await reload();
          }}
        />
      </SettingsCard>
      <AccountReceipts accountId={a.id} />
      <VacationCard accountId={a.id} />
      <SettingsCard title={translate('settings.accRemoveTitle')}>
        <div>
          <button type="button" className="danger" onClick={() => setRemoving(true)}>
            {translate('settings.accRemove')}
          </button>
        </div>
      </SettingsCard>
      {removing && <RemoveAccount account={a} onClose={() => setRemoving(false)} onRemoved={onRemoved} />}
    </>
  );
}

// A password changed on the server or lost from the credential store is mended here, without
// removing the account: the core signs in with it before it replaces the stored one.
function AccountPassword({ account }: { account: AccountRecord }) {
  const [password, setPassword] = useState('');
  return (
    <SettingsCard title={translate('settings.accPasswordTitle')}>
      <p className="hint">{translate('settings.accPasswordHint', { host: account.imapHost })}</p>
      <label className="stack">
        <span>{translate('settings.accPasswordNew')}</span>
        <input type="password" value={password} data-field="account-password" autoComplete="new-password" onChange={(e) => setPassword(e.target.value)} />
      </label>
      <SecretsInMemoryNote brief />
      <SaveAction
        label={translate('settings.accPasswordSave')}
        disabled={password === ''}
        run={async () => {
          await core.accountPasswordSet(account.id, password);
          setPassword('');
        }}
      />
    </SettingsCard>
  );
}

function AccountReceipts({ accountId }: { accountId: number }) {
  const [general, setGeneral] = useState('ask');
  useEffect(() => {
    let alive = true;
    receipts.settingsGet().then(
      (s: { policy?: string }) => alive && setGeneral(s?.policy || 'ask'),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  const policy = useSetting<string>(
    () => receipts.accountGet(accountId).then((p: string | null) => p ?? ''),
    (v) => receipts.accountSet(accountId, v).then((p: string | null) => p ?? ''),
    '',
    { optimistic: true },
  );
  const label = (p: string) => translate(`settings.mdn${p.charAt(0).toUpperCase()}${p.slice(1)}`);
  return (
    <SettingsCard title={translate('settings.mdnTitle')}>
      <SettingRow label={translate('settings.mdnPolicy')} hint={translate('settings.mdnAccountHint')} error={policy.error} htmlFor={`acc-mdn-${accountId}`}>
        <select id={`acc-mdn-${accountId}`} disabled={!policy.loaded} value={policy.value} onChange={(e) => policy.change(e.target.value)}>
          <option value="">{translate('settings.mdnInherit', { policy: label(general).toLocaleLowerCase() })}</option>
          {(['ask', 'always', 'never'] as const).map((p) => (
            <option key={p} value={p}>
              {label(p)}
            </option>
          ))}
        </select>
      </SettingRow>
    </SettingsCard>
  );
}

export function RemoveAccount({ account, onClose, onRemoved }: { account: AccountRecord; onClose: () => void; onRemoved: () => void }) {
  const removed = useRef(false);
  const secret = useSecretText();
  return (
    <ConfirmDialog
      title={translate('settings.accRemoveTitle')}
      confirmLabel={translate('settings.accRemoveYes')}
      danger
      onConfirm={async () => {
        try {
          await core.accountRemove(account.id);
        } catch (e) {
          throw new Error(translate('settings.accRemoveFailed', { error: errorText(e) }));
        }
        removed.current = true;
      }}
      onClose={() => {
        onClose();
        if (removed.current) onRemoved();
      }}
    >
      <p>
        {translate('settings.accRemoveAskBefore')} <b>{account.email}</b>
        {secret('settings.accRemoveAskAfter')}
      </p>
    </ConfirmDialog>
  );
}

