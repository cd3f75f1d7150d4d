// The Connectors page: the profile's connectors, one editor, or the preview of a loaded
// configuration file, one screen at a time; leaving the editor reloads the list.
import { useState } from 'react';
import { connectors } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { useApp } from '../../frame/AppContext';
import { translate } from '../../i18n';
import type { AccountRecord } from '../account/types';
import { ErrorLine, SettingsCard, SettingsPage, useSecretText } from '../parts';
import { ConnectorEditor } from './ConnectorEditor';
import { AccountSelect, kindLabel } from './fields';
import { hintedAccount, type Connector, type ConnectorKind } from './model';
import './connectors.css';

type Screen = { kind: 'list' } | { kind: 'edit'; connector: Connector | null; newKind: ConnectorKind; notice?: string; n: number } | { kind: 'import'; pick: ImportPick };

interface ImportPick {
  file: { name: string; kind: ConnectorKind; accountHint?: string | null } & Record<string, unknown>;
  summary: [string, string][];
}

export function ConnectorsPage() {
  const [screen, setScreen] = useState<Screen>({ kind: 'list' });
  const [n, setN] = useState(0);
  const list = useDataLoader(() => connectors.list() as Promise<Connector[]>, []);
  const secret = useSecretText();
  const back = () => {
    setScreen({ kind: 'list' });
    void list.reload();
  };
  const open = (connector: Connector | null, newKind: ConnectorKind, notice?: string) => {
    setN((x) => x + 1);
    setScreen({ kind: 'edit', connector, newKind, notice, n: n + 1 });
  };
  return (
    <SettingsPage page="connectors" title={translate('settings.navConnectors')} intro={secret('settings.connIntro')}>
      {screen.kind === 'list' && <ConnectorList state={list} onEdit={(c) => open(c, c.kind)} onAdd={(k) => open(null, k)} onPicked={(pick) => setScreen({ kind: 'import', pick })} />}
      {screen.kind === 'edit' && <ConnectorEditor key={screen.n} connector={screen.connector} kind={screen.newKind} notice={screen.notice} onDone={back} />}
      {screen.kind === 'import' && <ConnectorImport pick={screen.pick} onCancel={back} onCreated={(c) => open(c, c.kind, translate('settings.connImportedNotice'))} />}
    </SettingsPage>
  );
}

function scopeText(c: Connector, accounts: AccountRecord[]): string {
  if (c.accountId === null) return translate('settings.connAllAccounts');
  return accounts.find((a) => a.id === c.accountId)?.email ?? translate('settings.connAccountRemoved');
}

function ConnectorList({ state, onEdit, onAdd, onPicked }: { state: ReturnType<typeof useDataLoader<Connector[]>>; onEdit: (c: Connector) => void; onAdd: (k: ConnectorKind) => void; onPicked: (p: ImportPick) => void }) {
  const app = useApp();
  const accounts = app.accounts as unknown as AccountRecord[];
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const exportOne = async (c: Connector) => {
    setNote(null);
    setError(null);
    try {
      const path = (await connectors.exportToFile(c.id)) as string | null;
      if (path) setNote(translate('settings.connExported', { name: c.name, path }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const pick = async () => {
    setNote(null);
    setError(null);
    try {
      const p = (await connectors.importPick()) as ImportPick | null;
      if (p) onPicked(p);
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <SettingsCard title={translate('settings.connListTitle')} className="connlist">
      {state.error && (
        <div className="err" role="alert">
          {translate('settings.connLoadFailed', { error: state.error })}{' '}
          <button type="button" className="secondary" onClick={() => void state.reload()}>
            {translate('common.retry')}
          </button>
        </div>
      )}
      {state.data && state.data.length === 0 && <p className="empty-state">{translate('settings.connNone')}</p>}
      {state.data && state.data.length > 0 && (
        <ul className="conn-rows">
          {state.data.map((c) => (
            <li key={c.id} className="conn-row" data-connector={c.id}>
              <div className="conn-row-text">
                <span className="conn-name">{c.name}</span>
                <span className="hint">
                  {kindLabel(c.kind)} · {scopeText(c, accounts)}
                </span>
              </div>
              <span className={c.enabled ? 'pill tone-ok' : 'pill'}>{translate(c.enabled ? 'settings.connEnabled' : 'settings.connDisabled')}</span>
              {c.autoComplete && <span className="pill tone-p3">{translate('settings.connClosesTasks')}</span>}
              <button type="button" className="secondary" title={translate('settings.connExportTitle')} data-action="export" onClick={() => void exportOne(c)}>
                {translate('settings.connExport')}
              </button>
              <button type="button" className="secondary" data-action="edit" onClick={() => onEdit(c)}>
                {translate('common.edit')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {note && (
        <p className="note" role="status">
          {note}
        </p>
      )}
      <ErrorLine text={error} />
      <div className="conn-actions">
        <button type="button" className="primary" data-action="add-rest" onClick={() => onAdd('rest')}>
          {translate('settings.connAddRest')}
        </button>
        <button type="button" className="secondary" data-action="add-jira" onClick={() => onAdd('jira')}>
          {translate('settings.connAddJira')}
        </button>
        <button type="button" className="secondary" title={translate('settings.connImportTitle')} data-action="import" onClick={() => void pick()}>
          {translate('settings.connImport')}
        </button>
      </div>
    </SettingsCard>
  );
}

function ConnectorImport({ pick, onCancel, onCreated }: { pick: ImportPick; onCancel: () => void; onCreated: (c: Connector) => void }) {
  const app = useApp();
  const accounts = app.accounts as unknown as AccountRecord[];
  const hint = pick.file.accountHint ?? null;
  const hinted = hintedAccount(accounts, hint);
  const [accountId, setAccountId] = useState<number | null>(hinted?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      onCreated((await connectors.importCreate(pick.file, accountId)) as Connector);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <SettingsCard title={translate('settings.importTitle', { name: pick.file.name })} className="connimport">
      <p className="hint">{translate('settings.importIntro')}</p>
      <table className="conn-summary">
        <tbody>
          {pick.summary.map(([label, value], i) => (
            <tr key={i}>
              <th scope="row">{label}</th>
              <td>{value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <AccountSelect id="conn-import-account" accounts={accounts} value={accountId} onChange={setAccountId} />
      {hint && <p className="hint">{translate(hinted ? 'settings.importAccountHint' : 'settings.importAccountMissing', { account: hint })}</p>}
      <ErrorLine text={error} />
      <div className="conn-actions">
        <button type="button" className="primary" disabled={busy} data-action="import-create" onClick={() => void create()}>
          {translate('settings.importCreate')}
        </button>
        <button type="button" className="secondary" onClick={onCancel}>
          {translate('common.cancel')}
        </button>
      </div>
    </SettingsCard>
  );
}
