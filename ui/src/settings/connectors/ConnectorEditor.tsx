// One connector's editor: the header (name, account, on, closing of tasks), the kind's form, the
// Zeltra task matcher for a saved Zeltra connector, and the actions. Rebuilt per connector, so a
// typed secret never outlives the screen it was typed in.
import { useState, type ReactNode } from 'react';
import { connectors } from '../../api';
import { errorText } from '../../api/errorText';
import { useApp } from '../../frame/AppContext';
import { translate } from '../../i18n';
import type { AccountRecord } from '../account/types';
import { ErrorLine, SecretsInMemoryNote, Segmented, SettingsCard, Switch, useSecretText } from '../parts';
import { AccountSelect, kindLabel } from './fields';
import {
  configFor,
  connectorInput,
  employeeIdFrom,
  kOperations,
  previewText,
  secretNeeded,
  splitDoneValues,
  type Connector,
  type ConnectorKind,
  type EditorState,
  type JiraConfig,
  type OperationName,
  type PreviewRequest,
  type RestConfig,
  type RestOp,
  type ZeltraConfig,
} from './model';
import { ZeltraTaskMatcher } from './ZeltraTaskMatcher';

export function ConnectorEditor({ connector, kind, notice, onDone }: { connector: Connector | null; kind: ConnectorKind; notice?: string; onDone: () => void }) {
  const app = useApp();
  const accounts = app.accounts as unknown as AccountRecord[];
  const [s, setS] = useState<EditorState>(() => ({
    kind,
    name: connector?.name ?? kindLabel(kind),
    accountId: connector?.accountId ?? null,
    enabled: connector?.enabled ?? true,
    autoComplete: connector?.autoComplete ?? false,
    config: configFor(kind, connector?.config),
    secret: '',
  }));
  const [busy, setBusy] = useState<'save' | 'test' | 'remove' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [testResult, setTestResult] = useState<{ ok: boolean; message: string } | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const stored = connector?.hasSecret ?? false;
  const needSecret = secretNeeded(kind, s.config, s.secret, stored);
  const set = (patch: Partial<EditorState>) => setS((x) => ({ ...x, ...patch }));
  const setConfig = (config: EditorState['config']) => setS((x) => ({ ...x, config }));

  const save = async () => {
    setBusy('save');
    setError(null);
    try {
      const input = connectorInput(s);
      if (connector) await connectors.update(connector.id, input);
      else await connectors.add(input);
      onDone();
    } catch (e) {
      setError(errorText(e));
      setBusy(null);
    }
  };
  const test = async () => {
    setBusy('test');
    setError(null);
    setTestResult(null);
    try {
      setTestResult((await connectors.test(connector?.id ?? null, connectorInput(s))) as { ok: boolean; message: string });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const exportStored = async () => {
    if (!connector) return;
    setError(null);
    setExported(null);
    try {
      const path = (await connectors.exportToFile(connector.id)) as string | null;
      if (path) setExported(translate('settings.connExportedShort', { path }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  const remove = async () => {
    if (!connector) return;
    setBusy('remove');
    setError(null);
    try {
      await connectors.remove(connector.id);
      onDone();
    } catch (e) {
      setError(translate('settings.removeFailed', { error: errorText(e) }));
      setBusy(null);
    }
  };

  const secretField = (label: string) => <SecretField label={label} value={s.secret} stored={stored} onChange={(secret) => set({ secret })} />;

  return (
    <div className="conneditor" data-kind={kind} data-connector={connector?.id ?? 'new'}>
      <SettingsCard title={translate(connector ? 'settings.connEditTitle' : 'settings.connNewTitle', { kind: kindLabel(kind) })}>
        {notice && (
          <p className="note" role="status">
            {notice}
          </p>
        )}
        <Field id="conn-name" label={translate('common.name')}>
          <input id="conn-name" type="text" value={s.name} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <AccountSelect id="conn-account" accounts={accounts} value={s.accountId} onChange={(accountId) => set({ accountId })} />
        <p className="hint">{translate('settings.connAccountHint')}</p>
        <div className="setrow">
          <Switch checked={s.enabled} onChange={(enabled) => set({ enabled })} label={translate('settings.connEnabled')} />
        </div>
        {kind === 'zeltra' ? (
          <p className="hint">{translate('settings.connZeltraNote')}</p>
        ) : (
          <div className="setrow">
            <Switch checked={s.autoComplete} onChange={(autoComplete) => set({ autoComplete })} label={translate('settings.connAutoComplete')} />
            <p className="hint">{translate('settings.connAutoCompleteText')}</p>
            <p className="hint">{translate('settings.connRemoteClose')}</p>
          </div>
        )}
      </SettingsCard>
      {kind === 'rest' && <RestConnectorForm config={s.config as RestConfig} onChange={setConfig} secretField={secretField} state={s} />}
      {kind === 'jira' && <JiraConnectorForm config={s.config as JiraConfig} onChange={setConfig} secretField={secretField} />}
      {kind === 'zeltra' && <ZeltraConnectorForm config={s.config as ZeltraConfig} onChange={setConfig} secretField={secretField} />}
      {kind === 'zeltra' && connector && connector.hasSecret && (
        <SettingsCard title={translate('settings.connZeltraExisting')}>
          <ZeltraTaskMatcher connectorId={connector.id} />
        </SettingsCard>
      )}
      <SettingsCard className="conn-actioncard">
        {needSecret && <p className="hint conn-need-secret">{translate('settings.connNeedSecret')}</p>}
        {testResult &&
          (testResult.ok ? (
            <p className="note" role="status">
              {testResult.message}
            </p>
          ) : (
            <ErrorLine text={testResult.message} />
          ))}
        {exported && (
          <p className="note" role="status">
            {exported}
          </p>
        )}
        <ErrorLine text={error} />
        <div className="conn-actions">
          <button type="button" className="primary" data-action="save" disabled={busy !== null || !s.name.trim() || needSecret} onClick={() => void save()}>
            {translate('common.save')}
          </button>
          <button type="button" className="secondary" data-action="test" disabled={busy !== null || needSecret} onClick={() => void test()}>
            {busy === 'test' ? translate('settings.connWait') : translate('settings.connTest')}
          </button>
          <button type="button" className="secondary" onClick={onDone}>
            {translate('common.cancel')}
          </button>
          {connector && (
            <>
              <button type="button" className="secondary" data-action="export-config" onClick={() => void exportStored()}>
                {translate('settings.connExportConfig')}
              </button>
              <button type="button" className="danger" data-action="delete" disabled={busy !== null} onClick={() => setAsking(true)}>
                {translate('common.delete')}
              </button>
            </>
          )}
        </div>
        {asking && connector && (
          <div className="conn-confirm" role="alertdialog" aria-label={translate('settings.connRemoveAsk', { name: connector.name })}>
            <p>
              <strong>{translate('settings.connRemoveAsk', { name: connector.name })}</strong>
            </p>
            <p className="hint">{translate('settings.connRemoveText')}</p>
            <div className="conn-actions">
              <button type="button" className="danger" data-action="confirm-delete" disabled={busy !== null} onClick={() => void remove()}>
                {translate('settings.connRemove')}
              </button>
              <button type="button" className="secondary" onClick={() => setAsking(false)}>
                {translate('settings.connKeep')}
              </button>
            </div>
          </div>
        )}
      </SettingsCard>
    </div>
  );
}

function Field({ id, label, hint, children }: { id: string; label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="setrow conn-field">
      <label className="setrow-label" htmlFor={id}>
        {label}
      </label>
      {children}
      {hint && <p className="hint">{hint}</p>}
    </div>
  );
}

// A secret is typed, sent with the input and never shown again; an empty field keeps the stored one.
export function SecretField({ label, value, stored, onChange }: { label: string; value: string; stored: boolean; onChange: (v: string) => void }) {
  const secret = useSecretText();
  return (
    <Field id="conn-secret" label={label} hint={secret(stored ? 'settings.connSecretSaved' : 'settings.connSecretNew')}>
      <input id="conn-secret" type="password" autoComplete="off" value={value} placeholder={stored ? translate('settings.connUnchanged') : undefined} onChange={(e) => onChange(e.target.value)} />
      <SecretsInMemoryNote brief />
    </Field>
  );
}

const kPriorities: [string, string][] = [
  ['1', 'settings.prioCritical'],
  ['2', 'settings.prioHigh'],
  ['3', 'settings.prioNormal'],
  ['4', 'settings.prioLow'],
  ['5', 'settings.prioNone'],
];

function PriorityMap({ title, map, placeholder, onChange }: { title: string; map: Record<string, string>; placeholder: string; onChange: (m: Record<string, string>) => void }) {
  return (
    <div className="conn-prio" role="group" aria-label={title}>
      <div className="setrow-label">{title}</div>
      {kPriorities.map(([n, key]) => (
        <div key={n} className="conn-prio-row">
          <label htmlFor={`conn-prio-${n}`}>
            {n} · {translate(key)}
          </label>
          <input
            id={`conn-prio-${n}`}
            type="text"
            value={map[n] ?? ''}
            placeholder={placeholder}
            onChange={(e) => {
              const next = { ...map };
              if (e.target.value === '') delete next[n];
              else next[n] = e.target.value;
              onChange(next);
            }}
          />
        </div>
      ))}
    </div>
  );
}

const kPlaceholders: [string, string][] = [
  ['subject', 'settings.phSubject'],
  ['summary', 'settings.phSummary'],
  ['priority', 'settings.phPriority'],
  ['priority_name', 'settings.phPriorityName'],
  ['priority_local', 'settings.phPriorityLocal'],
  ['category', 'settings.phCategory'],
  ['client_name', 'settings.phClientName'],
  ['client_email', 'settings.phClientEmail'],
  ['due', 'settings.phDue'],
  ['due_date', 'settings.phDueDate'],
  ['text', 'settings.phText'],
  ['ticket_id', 'settings.phTicketId'],
  ['external_id', 'settings.phExternalId'],
];

const kOpTexts: Record<OperationName, { title: string; hint: string; optional: boolean }> = {
  create: { title: 'settings.opCreate', hint: 'settings.opCreateHint', optional: false },
  complete: { title: 'settings.opComplete', hint: 'settings.opCompleteHint', optional: false },
  status: { title: 'settings.opStatus', hint: 'settings.opStatusHint', optional: true },
  test: { title: 'settings.opTest', hint: 'settings.opTestHint', optional: true },
};
const opTitle = (op: OperationName) => (kOpTexts[op].optional ? translate('settings.opOptional', { title: translate(kOpTexts[op].title) }) : translate(kOpTexts[op].title));

function RestConnectorForm({ config, onChange, secretField, state }: { config: RestConfig; onChange: (c: RestConfig) => void; secretField: (label: string) => ReactNode; state: EditorState }) {
  const [doneText, setDoneText] = useState(config.doneValues.join(', '));
  const patch = (p: Partial<RestConfig>) => onChange({ ...config, ...p });
  const auth = config.auth.kind;
  return (
    <>
      <SettingsCard title={translate('settings.restConnection')}>
        <Field id="rest-base" label={translate('settings.restBaseUrl')} hint={translate('settings.restBaseUrlHint')}>
          <input id="rest-base" type="url" value={config.baseUrl} placeholder="https://api.example.com" onChange={(e) => patch({ baseUrl: e.target.value })} />
        </Field>
        <Field id="rest-auth" label={translate('settings.restAuth')}>
          <select id="rest-auth" value={auth} onChange={(e) => patch({ auth: { ...config.auth, kind: e.target.value as RestConfig['auth']['kind'] } })}>
            <option value="none">{translate('settings.restAuthNone')}</option>
            <option value="bearer">{translate('settings.restAuthBearer')}</option>
            <option value="header">{translate('settings.restAuthHeader')}</option>
            <option value="basic">HTTP Basic</option>
          </select>
        </Field>
        {auth === 'header' && (
          <Field id="rest-header" label={translate('settings.restHeaderName')} hint={translate('settings.restHeaderNameHint')}>
            <input id="rest-header" type="text" value={config.auth.headerName} onChange={(e) => patch({ auth: { ...config.auth, headerName: e.target.value } })} />
          </Field>
        )}
        {auth === 'basic' && (
          <Field id="rest-user" label={translate('settings.restUser')}>
            <input id="rest-user" type="text" autoComplete="off" value={config.auth.username} onChange={(e) => patch({ auth: { ...config.auth, username: e.target.value } })} />
          </Field>
        )}
        {auth !== 'none' && secretField(translate(auth === 'bearer' ? 'settings.restToken' : auth === 'header' ? 'settings.restHeaderValue' : 'settings.restPassword'))}
      </SettingsCard>
      <SettingsCard title={translate('settings.restPlaceholders')}>
        <details className="conn-cheat">
          <summary>{translate('settings.restShowCheat')}</summary>
          <p className="hint">
            {translate('settings.restCheat1')} <code>"{'{{subject}}'}"</code>
            {translate('settings.restCheat2')} <code>"priority": {'{{priority}}'}</code>
            {translate('settings.restCheat3')}
          </p>
          <table className="conn-summary">
            <tbody>
              {kPlaceholders.map(([p, key]) => (
                <tr key={p}>
                  <th scope="row">
                    <code>{`{{${p}}}`}</code>
                  </th>
                  <td>{translate(key)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      </SettingsCard>
      {kOperations.map((op) => (
        <OperationCard key={op} op={op} value={config[op]} onChange={(v) => patch({ [op]: v } as Partial<RestConfig>)} state={state} />
      ))}
      <SettingsCard title={translate('settings.restResponses')}>
        <p className="hint">
          {translate('settings.restPtr1')} <code>/data/id</code> (RFC 6901), <code>data.id</code>, <code>items.0.key</code>
        </p>
        <Field id="rest-idptr" label={translate('settings.restIdPtr')}>
          <input id="rest-idptr" type="text" value={config.externalIdPointer} onChange={(e) => patch({ externalIdPointer: e.target.value })} />
        </Field>
        <Field id="rest-urlptr" label={translate('settings.restUrlPtr')}>
          <input id="rest-urlptr" type="text" value={config.urlPointer} onChange={(e) => patch({ urlPointer: e.target.value })} />
        </Field>
        <Field id="rest-urltpl" label={translate('settings.restUrlTemplate')} hint={translate('settings.restUrlTemplateHint')}>
          <input id="rest-urltpl" type="text" value={config.urlTemplate} onChange={(e) => patch({ urlTemplate: e.target.value })} />
        </Field>
        <Field id="rest-statusptr" label={translate('settings.restStatusPtr')}>
          <input id="rest-statusptr" type="text" value={config.statusPointer} onChange={(e) => patch({ statusPointer: e.target.value })} />
        </Field>
        <Field id="rest-done" label={translate('settings.restDoneValues')} hint={translate('settings.restDoneValuesHint')}>
          <input
            id="rest-done"
            type="text"
            value={doneText}
            placeholder="done, closed"
            onChange={(e) => {
              setDoneText(e.target.value);
              patch({ doneValues: splitDoneValues(e.target.value) });
            }}
          />
        </Field>
      </SettingsCard>
      <SettingsCard title={translate('settings.restPriorities')}>
        <PriorityMap title={translate('settings.restPriorityMap')} map={config.priorityMap} placeholder={translate('settings.restPriorityDefault')} onChange={(priorityMap) => patch({ priorityMap })} />
      </SettingsCard>
      <RequestPreview state={state} />
    </>
  );
}

function OperationCard({ op, value, onChange, state }: { op: OperationName; value: RestOp; onChange: (v: RestOp) => void; state: EditorState }) {
  const rows = value.body.split('\n').length > 3 ? 7 : 3;
  return (
    <SettingsCard title={opTitle(op)} className="conn-op">
      <div data-operation={op}>
        <p className="hint">{translate(kOpTexts[op].hint)}</p>
        <div className="conn-op-line">
          <label className="conn-op-method">
            <span className="setrow-label">{translate('settings.opMethod')}</span>
            <select value={value.method} onChange={(e) => onChange({ ...value, method: e.target.value })}>
              {['GET', 'POST', 'PUT', 'PATCH', 'DELETE'].map((m) => (
                <option key={m}>{m}</option>
              ))}
            </select>
          </label>
          <label className="conn-op-path">
            <span className="setrow-label">{translate('settings.opPath')}</span>
            <input type="text" value={value.path} placeholder="/api/tasks" onChange={(e) => onChange({ ...value, path: e.target.value })} />
          </label>
        </div>
        <label className="conn-op-body">
          <span className="setrow-label">{translate('settings.opBody')}</span>
          <textarea className="mono" rows={rows} spellCheck={false} value={value.body} onChange={(e) => onChange({ ...value, body: e.target.value })} />
        </label>
        <PreviewButton state={state} op={op} disabled={!value.path.trim()} label={translate('settings.dryRun')} />
      </div>
    </SettingsCard>
  );
}

function PreviewButton({ state, op, disabled, label }: { state: EditorState; op: OperationName; disabled?: boolean; label: string }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setError(null);
    setText(null);
    try {
      setText(previewText((await connectors.dryRun(connectorInput(state), op)) as PreviewRequest));
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <div className="conn-preview">
      <button type="button" className="secondary" data-action="preview" disabled={disabled} onClick={() => void run()}>
        {label}
      </button>
      <ErrorLine text={error} />
      {text !== null && <pre className="conn-preview-box">{text}</pre>}
    </div>
  );
}

function RequestPreview({ state }: { state: EditorState }) {
  const [op, setOp] = useState<OperationName>('create');
  return (
    <SettingsCard title={translate('settings.dryRunTitle')} className="conn-dryrun">
      <p className="hint">{translate('settings.dryRunIntro')}</p>
      <Segmented value={op} onChange={setOp} label={translate('settings.dryRunTitle')} options={kOperations.map((o) => ({ value: o, label: translate(kOpTexts[o].title) }))} />
      <PreviewButton key={op} state={state} op={op} label={translate('settings.dryRunShow')} />
    </SettingsCard>
  );
}

function JiraConnectorForm({ config, onChange, secretField }: { config: JiraConfig; onChange: (c: JiraConfig) => void; secretField: (label: string) => ReactNode }) {
  const patch = (p: Partial<JiraConfig>) => onChange({ ...config, ...p });
  return (
    <SettingsCard title="Jira Cloud">
      <Field id="jira-site" label={translate('settings.jiraSite')} hint="https://example.atlassian.net">
        <input id="jira-site" type="url" value={config.siteUrl} onChange={(e) => patch({ siteUrl: e.target.value })} />
      </Field>
      <Field id="jira-email" label={translate('settings.jiraEmail')}>
        <input id="jira-email" type="email" value={config.email} onChange={(e) => patch({ email: e.target.value })} />
      </Field>
      {secretField(translate('settings.jiraToken'))}
      <div className="conn-side">
        <Field id="jira-project" label={translate('settings.jiraProject')}>
          <input id="jira-project" type="text" value={config.projectKey} onChange={(e) => patch({ projectKey: e.target.value.trim().toUpperCase() })} />
        </Field>
        <Field id="jira-type" label={translate('settings.jiraIssueType')}>
          <input id="jira-type" type="text" value={config.issueType} onChange={(e) => patch({ issueType: e.target.value })} />
        </Field>
      </div>
      <PriorityMap title={translate('settings.jiraPriorities')} map={config.priorityMap} placeholder={translate('settings.jiraNoPriority')} onChange={(priorityMap) => patch({ priorityMap })} />
      <p className="hint">{translate('settings.jiraNote')}</p>
    </SettingsCard>
  );
}

function ZeltraConnectorForm({ config, onChange, secretField }: { config: ZeltraConfig; onChange: (c: ZeltraConfig) => void; secretField: (label: string) => ReactNode }) {
  const patch = (p: Partial<ZeltraConfig>) => onChange({ ...config, ...p });
  const [employee, setEmployee] = useState(config.employeeId ? String(config.employeeId) : '');
  return (
    <SettingsCard title="Zeltra">
      <Field id="zeltra-address" label={translate('settings.zeltraAddress')}>
        <input id="zeltra-address" type="url" value={config.baseUrl} onChange={(e) => patch({ baseUrl: e.target.value })} />
      </Field>
      <Field id="zeltra-login" label={translate('settings.zeltraLogin')}>
        <input id="zeltra-login" type="text" autoComplete="off" value={config.username} onChange={(e) => patch({ username: e.target.value })} />
      </Field>
      {secretField(translate('settings.restPassword'))}
      <Field id="zeltra-employee" label={translate('settings.zeltraEmployee')} hint={translate('settings.zeltraEmployeeHint')}>
        <input
          id="zeltra-employee"
          type="text"
          inputMode="numeric"
          value={employee}
          onChange={(e) => {
            const digits = e.target.value.replace(/\D/g, '');
            setEmployee(digits);
            patch({ employeeId: employeeIdFrom(digits) });
          }}
        />
      </Field>
      <div className="setrow">
        <span className="setrow-label">{translate('settings.zeltraDefaultSource')}</span>
        <Segmented
          value={config.defaultSource}
          onChange={(defaultSource) => patch({ defaultSource })}
          label={translate('settings.zeltraDefaultSource')}
          options={[
            { value: 'EMA', label: translate('settings.zeltraSrcEmail') },
            { value: 'TEL', label: translate('settings.zeltraSrcPhone') },
            { value: 'SPO', label: translate('settings.zeltraSrcMeeting') },
          ]}
        />
      </div>
      <div className="setrow">
        <span className="setrow-label">{translate('settings.zeltraDefaultType')}</span>
        <Segmented
          value={config.defaultType}
          onChange={(defaultType) => patch({ defaultType })}
          label={translate('settings.zeltraDefaultType')}
          options={[
            { value: 'SER', label: translate('settings.zeltraTypeService') },
            { value: 'ULE', label: translate('settings.zeltraTypeImprovement') },
            { value: 'BLA', label: translate('settings.zeltraTypeBug') },
          ]}
        />
      </div>
      <p className="hint">{translate('settings.zeltraSendNote')}</p>
    </SettingsCard>
  );
}
