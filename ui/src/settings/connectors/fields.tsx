// Pieces the list, the import preview and the editor share.
import { translate } from '../../i18n';
import type { AccountRecord } from '../account/types';
import type { ConnectorKind } from './model';

export const kindLabel = (kind: ConnectorKind) => translate(kind === 'rest' ? 'settings.connKindRest' : kind === 'jira' ? 'settings.connKindJira' : 'settings.connKindZeltra');

export function AccountSelect({ id, accounts, value, onChange }: { id: string; accounts: AccountRecord[]; value: number | null; onChange: (v: number | null) => void }) {
  return (
    <div className="setrow">
      <div className="setrow-main">
        <label className="setrow-label" htmlFor={id}>
          {translate('settings.connAccount')}
        </label>
        <div className="setrow-control">
          <select id={id} value={value === null ? '' : String(value)} onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}>
            <option value="">{translate('settings.connAllAccountsOption')}</option>
            {accounts.map((a) => (
              <option key={a.id} value={String(a.id)}>
                {(a.name || a.email) + ` (${a.email})`}
              </option>
            ))}
          </select>
        </div>
      </div>
    </div>
  );
}
