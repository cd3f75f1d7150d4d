// MCP Server: the switch, permission level and port of the local endpoint, the client command
// with its token, the drafts that clients prepared for a decision, and the tool-call log. Every
// card reloads on "mcp-changed"; the drafts and the log also after "mail-changed", since a
// client's tool call changes mail as well.
import { useCallback, useEffect, useRef, useState } from 'react';
import { mcp, onEvent } from '../../api';
import { errorText } from '../../api/errorText';
import { useSubscription } from '../../api/subscribe';
import { openCompose } from '../../compose/host';
import type { ComposeRequest } from '../../compose/types';
import { draftMarkdownToHtml } from '../../editor/draftMarkdown';
import { useApp } from '../../frame/AppContext';
import { translate } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { copyText } from '../../shared/clipboard';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { ErrorLine, SecretsInMemoryNote, Segmented, SettingRow, SettingsCard, SettingsPage, Switch } from '../parts';
import { mcpPill, portState, portTyped, type McpLevel, type McpSettings, type McpStatus } from './appModel';

const kLevels: McpLevel[] = ['read', 'organize', 'full'];
const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

// A loader of one command's answer with its error, again on request.
function useLoad<T>(run: () => Promise<T>) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const runner = useRef(run);
  runner.current = run;
  const reload = useCallback(() => {
    runner.current().then(
      (v) => {
        if (!alive.current) return;
        setValue(v);
        setError(null);
      },
      (e) => alive.current && setError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    alive.current = true;
    reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  return { value, error, reload };
}

export function McpPage() {
  const settings = useLoad<McpSettings>(() => mcp.settingsGet());
  const status = useLoad<McpStatus>(() => mcp.status());
  const pending = useLoad<PendingItem[]>(() => mcp.pendingList('pending'));
  const log = useLoad<LogEntry[]>(() => mcp.log(100));
  useSubscription(onEvent.mcpChanged, () => {
    settings.reload();
    status.reload();
    pending.reload();
    log.reload();
  });
  useSubscription(onEvent.mailChanged, () => {
    pending.reload();
    log.reload();
  });
  const reloadServer = () => {
    settings.reload();
    status.reload();
  };
  return (
    <SettingsPage page="mcp" title={translate('settings.navMcp')} intro={translate('settings.mcpIntro')}>
      {settings.value ? (
        <McpServerCard key={JSON.stringify(settings.value)} settings={settings.value} status={status.value} statusError={status.error} reload={reloadServer} />
      ) : (
        <SettingsCard title={translate('settings.mcpServerTitle')}>
          {settings.error ? <LoadFailed text={translate('settings.mcpLoadFailed', { error: settings.error })} retry={settings.reload} /> : <p className="hint">{translate('common.loading')}</p>}
        </SettingsCard>
      )}
      <McpConnectCard />
      <McpPendingCard items={pending.value} error={pending.error} reload={pending.reload} />
      <McpLogCard entries={log.value} error={log.error} reload={log.reload} />
    </SettingsPage>
  );
}

function LoadFailed({ text, retry }: { text: string; retry: () => void }) {
  return (
    <div className="setrow">
      <ErrorLine text={text} />
      <button type="button" className="secondary" onClick={retry}>
        {translate('common.retry')}
      </button>
    </div>
  );
}

function McpServerCard({ settings, status, statusError, reload }: { settings: McpSettings; status: McpStatus | null; statusError: string | null; reload: () => void }) {
  const [port, setPort] = useState(String(settings.port));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (next: McpSettings) => {
    setBusy(true);
    setError(null);
    try {
      await mcp.settingsSet(next);
    } catch (e) {
      setError(translate('settings.saveFailed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
    reload();
  };
  const pill = mcpPill(settings, status);
  const ports = portState(port, settings.port);
  return (
    <SettingsCard title={translate('settings.mcpServerTitle')} className="mcpcard">
      <div className="setrow">
        <span className="mcp-switch">
          <Switch checked={settings.enabled} disabled={busy} onChange={(enabled) => void save({ ...settings, enabled })} label={translate('settings.mcpEnable')} />
          <span className={pill.tone ? `pill tone-${pill.tone}` : 'pill'} data-field="mcp-pill">
            {pill.tone === 'ok' && <span className="dot" aria-hidden="true" />}
            {translate(pill.key)}
          </span>
        </span>
        {status?.running && status.address && <p className="hint mcp-address">{translate('settings.mcpAddress', { address: status.address })}</p>}
        {settings.enabled && !status?.running && status?.lastError && <ErrorLine text={status.lastError} />}
        <ErrorLine text={statusError} />
      </div>
      <SettingRow label={translate('settings.mcpLevel')} hint={translate(`settings.mcpHint${cap(settings.level)}`)}>
        <Segmented<McpLevel> label={translate('settings.mcpLevel')} value={settings.level} disabled={busy} options={kLevels.map((l) => ({ value: l, label: translate(`settings.mcpLevel${cap(l)}`) }))} onChange={(level) => void save({ ...settings, level })} />
      </SettingRow>
      <SettingRow label={translate('settings.mcpPort')} htmlFor="set-mcp-port" hint={ports.invalid ? translate('settings.mcpPortInvalid') : undefined}>
        <span className="mcp-port">
          <input id="set-mcp-port" type="text" inputMode="numeric" value={port} disabled={busy} aria-invalid={ports.invalid || undefined} onChange={(e) => setPort(portTyped(e.target.value))} />
          <button type="button" className="secondary" data-action="mcp-port" disabled={busy || !ports.canChange} onClick={() => void save({ ...settings, port: Number(port) })}>
            {translate('settings.mcpChangePort')}
          </button>
        </span>
      </SettingRow>
      <ErrorLine text={error} />
    </SettingsCard>
  );
}

interface ClientConfig {
  url: string;
  claudeCommand: string;
  mcpJson: string;
}

function McpConnectCard() {
  const [config, setConfig] = useState<ClientConfig | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [tokenNote, setTokenNote] = useState(false);
  const prepare = async () => {
    setPreparing(true);
    setError(null);
    try {
      setConfig((await mcp.clientConfig()) as ClientConfig);
    } catch (e) {
      setError(translate('settings.mcpCommandFailed', { error: errorText(e) }));
    } finally {
      setPreparing(false);
    }
  };
  const regenerate = async () => {
    try {
      await mcp.tokenRegenerate();
    } catch (e) {
      throw new Error(translate('settings.mcpTokenFailed', { error: errorText(e) }));
    }
    setTokenNote(true);
    if (config) await prepare();
  };
  return (
    <SettingsCard title={translate('settings.mcpConnect')} className="mcpconnect">
      <p className="hint">{translate('settings.mcpConnectIntro')}</p>
      <SecretsInMemoryNote brief />
      <div className="setrow setrow-actions">
        <button type="button" className="primary" data-action="mcp-connect" disabled={preparing} onClick={() => void prepare()}>
          {preparing ? translate('settings.mcpPreparing') : translate('settings.mcpConnect')}
        </button>
        <button type="button" className="secondary danger" data-action="mcp-new-token" onClick={() => setAsking(true)}>
          {translate('settings.mcpNewToken')}
        </button>
        {tokenNote && <span className="ok-text">{translate('settings.mcpTokenActive')}</span>}
      </div>
      <ErrorLine text={error} />
      {config && (
        <>
          <McpCopyBlock label={translate('settings.mcpCommand')} text={config.claudeCommand} name="command" />
          <McpCopyBlock label={translate('settings.mcpJson')} text={config.mcpJson} name="json" />
          <button type="button" className="secondary" onClick={() => setConfig(null)}>
            {translate('settings.mcpHide')}
          </button>
        </>
      )}
      {asking && (
        <ConfirmDialog title={translate('settings.mcpNewToken')} danger confirmLabel={translate('settings.mcpGenerateYes')} busyLabel={translate('settings.mcpGenerating')} onConfirm={regenerate} onClose={() => setAsking(false)}>
          <p>{translate('settings.mcpTokenAsk')}</p>
        </ConfirmDialog>
      )}
    </SettingsCard>
  );
}

export function McpCopyBlock({ label, text, name }: { label: string; text: string; name: string }) {
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async () => {
    setError(null);
    try {
      await copyText(text);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      setError(translate('settings.copyFailedManual', { error: errorText(e) }));
    }
  };
  return (
    <div className="mcp-copy" data-copy={name}>
      <div className="mcp-copy-head">
        <span className="setcard-label">{label}</span>
        <button type="button" className="secondary" onClick={() => void copy()}>
          {copied ? translate('common.copied') : translate('settings.copy')}
        </button>
      </div>
      <pre className="mcp-copy-text">{text}</pre>
      <ErrorLine text={error} />
    </div>
  );
}

interface PendingItem {
  id: number;
  createdAt: number;
  kind: string;
  payload: { accountId?: number; to?: string[]; cc?: string[]; subject?: string; bodyMarkdown?: string; inReplyToMessageId?: number | null };
  status: string;
}

// A draft as the composer's request: a reply to its message when it answers one, else a new
// message from its account.
export function composeOf(p: PendingItem['payload']): ComposeRequest {
  const body = draftMarkdownToHtml(p.bodyMarkdown ?? '');
  const cc = (p.cc ?? []).join(', ');
  if (p.inReplyToMessageId) return { source: { messageId: p.inReplyToMessageId, mode: 'reply' }, cc, body };
  return { accountId: p.accountId ?? null, to: (p.to ?? []).join(', '), cc, subject: p.subject ?? '', body };
}

function McpPendingCard({ items, error, reload }: { items: PendingItem[] | null; error: string | null; reload: () => void }) {
  const app = useApp();
  const [running, setRunning] = useState<number | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const decide = async (item: PendingItem, approve: boolean) => {
    setRunning(item.id);
    setFailure(null);
    try {
      if (approve) {
        await mcp.pendingApprove(item.id);
        // Approving records the verdict only; the draft goes on in the composer, where the user
        // still decides whether to send it.
        openCompose(composeOf(item.payload ?? {}));
      } else await mcp.pendingReject(item.id);
    } catch (e) {
      setFailure(translate(approve ? 'settings.mcpApproveFailed' : 'settings.mcpRejectFailed', { error: errorText(e) }));
    } finally {
      setRunning(null);
    }
    reload();
  };
  const from = (id: number | undefined) => {
    const a = (app.accounts as unknown as { id: number; email: string }[]).find((x) => x.id === id);
    return a?.email ?? translate('settings.mcpAccount', { id: id ?? '?' });
  };
  return (
    <SettingsCard title={translate('settings.mcpPending')} className="mcppending">
      <p className="hint">{translate('settings.mcpPendingIntro')}</p>
      {error && !items ? (
        <LoadFailed text={translate('settings.mcpPendingFailed', { error })} retry={reload} />
      ) : !items ? (
        <p className="hint">{translate('common.loading')}</p>
      ) : items.length === 0 ? (
        <p className="hint">{translate('settings.mcpNoPending')}</p>
      ) : (
        items.map((item) => {
          const p = item.payload ?? {};
          const cc = p.cc ?? [];
          return (
            <article key={item.id} className="mcp-draft" data-pending={item.id}>
              <div>
                <b>{p.subject || translate('settings.mcpNoSubject')}</b> <span className="hint">{dateTime(item.createdAt)}</span>
              </div>
              <div className="hint">
                {translate('settings.mcpFrom', { from: from(p.accountId) })} · {translate('settings.mcpTo', { to: (p.to ?? []).join(', ') })}
                {cc.length > 0 && <> · {translate('settings.mcpCc', { cc: cc.join(', ') })}</>}
              </div>
              <pre className="mcp-draft-body">{p.bodyMarkdown ?? ''}</pre>
              <div className="setrow-actions">
                <button type="button" className="primary" data-action="mcp-approve" disabled={running === item.id} onClick={() => void decide(item, true)}>
                  {translate('settings.mcpApprove')}
                </button>
                <button type="button" className="secondary" data-action="mcp-reject" disabled={running === item.id} onClick={() => void decide(item, false)}>
                  {translate('settings.mcpReject')}
                </button>
              </div>
            </article>
          );
        })
      )}
      <ErrorLine text={failure} />
    </SettingsCard>
  );
}

interface LogEntry {
  id: number;
  at: number;
  tool: string;
  args: string;
  ok: boolean;
  error: string | null;
}

function McpLogCard({ entries, error, reload }: { entries: LogEntry[] | null; error: string | null; reload: () => void }) {
  return (
    <SettingsCard title={translate('settings.mcpLog')} className="mcplog">
      <p className="hint">{translate('settings.mcpLogIntro')}</p>
      {error && !entries ? (
        <LoadFailed text={translate('settings.mcpLogFailed', { error })} retry={reload} />
      ) : !entries ? (
        <p className="hint">{translate('common.loading')}</p>
      ) : entries.length === 0 ? (
        <p className="hint">{translate('settings.mcpLogEmpty')}</p>
      ) : (
        <ul className="mcp-log">
          {entries.map((e) => (
            <li key={e.id} data-log={e.tool}>
              <span className="hint">{dateTime(e.at)}</span> <b>{e.tool}</b> <span className="mcp-log-args">{e.args}</span>
              {e.error && <span className="err-text"> {e.error}</span>}{' '}
              <span className={e.ok ? 'pill tone-ok' : 'pill tone-p1'}>{e.ok ? translate('settings.mcpOk') : translate('settings.mcpError')}</span>
            </li>
          ))}
        </ul>
      )}
    </SettingsCard>
  );
}
