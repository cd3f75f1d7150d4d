// AI Analysis: the model entries and the editor of one, the accounts' queue, the daily limit with
// today's usage, what leaves the computer, the sources of suggested replies and AI in profiles.
// Keys never come back from the core: only whether one is set is ever shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ai, onEvent } from '../../api';
import { errorText } from '../../api/errorText';
import { useDataLoader } from '../../api/dataLoader';
import { useSubscription } from '../../api/subscribe';
import { emitWindow } from '../../api/windowEvents';
import { localeTag, translate } from '../../i18n';
import { ask } from '../../shell/ConfirmDialog';
import { kBuiltInModels, builtInNote } from '../account/builtInModels';
import { DictationSettings } from './DictationSettings';
import { ErrorLine, Hint, SecretsInMemoryNote, Segmented, SettingsCard, SettingsPage, SettingRow, Switch, useSecretText } from '../parts';
import {
  defaultEditing,
  entryModel,
  kAnthropicKeyStart,
  kDefaultBaseUrl,
  limitValue,
  newEntryKind,
  queueState,
  usageState,
  type AiKind,
  type AiModelEntry,
  type AiQueue,
  type AiSettings,
  type AiUsage,
} from './aiModel';

const num = (n: number) => new Intl.NumberFormat(localeTag()).format(n);
const shortKind = (k: AiKind) => translate(k === 'anthropic' ? 'settings.aiKindAnthropic' : 'settings.aiKindOpenaiShort');

export function AiSettingsPage() {
  const view = useDataLoader<AiSettings>(() => ai.settingsGet() as Promise<AiSettings>, []);
  const usage = useDataLoader<AiUsage>(() => ai.usage() as Promise<AiUsage>, [], { pollMs: 15000 });
  useSubscription(onEvent.aiSettingsChanged, () => void view.reload());
  const s = view.data;

  if (!s) {
    return (
      <SettingsPage page="ai" title={translate('settings.navAi')} intro={translate('settings.aiPageIntro')}>
        <SettingsCard title={translate('settings.aiTitle')}>
          {view.error ? (
            <>
              <ErrorLine text={translate('settings.aiLoadFailed', { error: view.error })} />
              <button type="button" className="secondary" onClick={() => void view.reload()}>
                {translate('common.retry')}
              </button>
            </>
          ) : (
            <p className="hint">{translate('common.loading')}</p>
          )}
        </SettingsCard>
      </SettingsPage>
    );
  }
  const reloadAll = async () => {
    await Promise.all([view.reload(), usage.reload()]);
  };
  // The body is rebuilt on a change of mode: the other settings are another set of entries.
  return (
    <SettingsPage page="ai" title={translate('settings.navAi')} intro={translate('settings.aiPageIntro')}>
      <div key={s.mode} className="ai-settings">
        <AiModelsCard settings={s} reload={view.reload} />
        <AccountsCard />
        <LimitCard settings={s} usage={usage} reload={reloadAll} />
        <PrivacyBlock settings={s} />
        <ReplySourcesCard settings={s} reload={view.reload} />
        <DictationSettings />
        <ProfilesCard settings={s} reload={reloadAll} />
      </div>
    </SettingsPage>
  );
}

function AiModelsCard({ settings: s, reload }: { settings: AiSettings; reload: () => Promise<void> }) {
  // null: a new entry; undefined: nothing chosen, so the active one.
  const [chosen, setChosen] = useState<string | null | undefined>(undefined);
  const [switching, setSwitching] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const editing = chosen === undefined ? defaultEditing(s) : chosen;
  const entry = editing === null ? null : (s.models.find((m) => m.id === editing) ?? null);
  const adding = chosen === null;

  const activate = async (id: string) => {
    if (id === s.active || switching) return;
    setSwitching(id);
    setError(null);
    try {
      await ai.modelActivate(id);
      await reload();
    } catch (e) {
      setError(translate('settings.aiSwitchFailed', { error: errorText(e) }));
    } finally {
      setSwitching(null);
    }
  };

  return (
    <SettingsCard title={translate('settings.aiModels')} className="ai-models">
      <Hint>{translate('settings.aiModelsIntro')}</Hint>
      <div role="radiogroup" aria-label={translate('settings.aiActiveModel')} className="ai-model-list">
        {s.models.map((m) => (
          <div key={m.id} className="ai-model-row" data-model={m.id}>
            <label>
              <input type="radio" name="ai-active" checked={m.id === s.active} disabled={!!switching} onChange={() => void activate(m.id)} />
              <span>
                <b>{m.name}</b>
                {m.id === s.active && <span className="pill ok">{translate('settings.aiActive')}</span>}
                {switching === m.id && translate('settings.aiSwitching')}
                <br />
                <span className="hint" data-field="model-line">
                  {shortKind(m.kind)} · {entryModel(m) ?? translate('settings.aiNoModel')}
                  {m.kind === 'anthropic' && !m.keySet && translate('settings.aiNoKey')}
                </span>
              </span>
            </label>
            <button type="button" className="secondary" data-action="ai-edit" disabled={!adding && m.id === editing} onClick={() => setChosen(m.id)}>
              {!adding && m.id === editing ? translate('settings.aiEditing') : translate('common.edit')}
            </button>
          </div>
        ))}
      </div>
      <ErrorLine text={error} />
      <div className="setrow">
        <button type="button" className="secondary" data-action="ai-add" disabled={adding} onClick={() => setChosen(null)}>
          {translate('settings.aiAddModel')}
        </button>
      </div>
      {(adding || entry) && (
        <AiModelEditor
          key={adding ? 'new' : entry!.id}
          entry={adding ? null : entry}
          settings={s}
          reload={reload}
          onSaved={(id) => setChosen(id)}
          onCancel={() => setChosen(undefined)}
        />
      )}
    </SettingsCard>
  );
}

export function AiModelEditor({ entry, settings: s, reload, onSaved, onCancel }: { entry: AiModelEntry | null; settings: AiSettings; reload: () => Promise<void>; onSaved: (id: string) => void; onCancel: () => void }) {
  const [kind, setKind] = useState<AiKind>(entry?.kind ?? newEntryKind(s.models));
  const [name, setName] = useState(entry?.name ?? '');
  const [baseUrl, setBaseUrl] = useState(entry?.baseUrl ?? '');
  const [model, setModel] = useState(entry?.model ?? '');
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [keyError, setKeyError] = useState<string | null>(null);
  const [test, setTest] = useState<{ ok: boolean; message: string } | null>(null);
  const [testing, setTesting] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const secret = useSecretText();

  const edited = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setSaved(false);
    setTest(null);
  };
  const defaultUrl = entry?.defaultBaseUrl || kDefaultBaseUrl[kind];
  const defaultModel = entry ? entry.defaultModel : kind === 'anthropic' ? kBuiltInModels[0].id : '';

  // The saved entry's id, or null after a failure (shown in the editor's error line).
  const save = async (): Promise<string | null> => {
    setBusy(true);
    setError(null);
    try {
      const r = (await ai.modelSave({ id: entry?.id, kind, name: name.trim(), baseUrl: baseUrl.trim(), model: model.trim() })) as { id: string };
      await reload();
      if (alive.current) {
        setSaved(true);
        onSaved(r.id);
      }
      return r.id;
    } catch (e) {
      if (alive.current) setError(translate('settings.saveFailed', { error: errorText(e) }));
      return null;
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const runTest = async () => {
    setTest(null);
    setTesting(true);
    try {
      const id = await save();
      if (!id) return;
      try {
        const r = (await ai.test(id)) as { ok: boolean; message: string };
        if (alive.current) setTest({ ok: !!r.ok, message: r.message });
      } catch (e) {
        if (alive.current) setTest({ ok: false, message: errorText(e) });
      }
    } finally {
      if (alive.current) setTesting(false);
    }
  };
  const saveKey = async () => {
    if (!entry || !key.trim()) return;
    setKeyError(null);
    try {
      await ai.keySet(entry.id, key);
      if (alive.current) setKey('');
      await reload();
    } catch (e) {
      if (alive.current) setKeyError(translate('settings.aiKeyFailed', { error: errorText(e) }));
    }
  };
  const clearKey = async () => {
    if (!entry) return;
    setKeyError(null);
    try {
      await ai.keyClear(entry.id);
      await reload();
    } catch (e) {
      if (alive.current) setKeyError(translate('settings.aiKeyClearFailed', { error: errorText(e) }));
    }
  };
  const remove = async () => {
    if (!entry) return;
    const question = secret(s.mode === 'shared' ? 'settings.aiRemoveAskShared' : 'settings.aiRemoveAsk', { name: entry.name });
    if (!(await ask(question, { title: translate('settings.aiRemoveTitle'), okLabel: translate('settings.aiRemove') }))) return;
    setError(null);
    try {
      const r = (await ai.modelRemove(entry.id)) as { active?: string };
      await reload();
      if (r?.active) onSaved(r.active);
      else onCancel();
    } catch (e) {
      if (alive.current) setError(translate('settings.removeFailed', { error: errorText(e) }));
    }
  };

  const picked = model.trim() || defaultModel;
  return (
    <div className="ai-editor" data-editor={entry?.id ?? 'new'}>
      <h3>{entry ? translate('settings.aiModelTitle', { name: entry.name }) : translate('settings.aiNewModel')}</h3>
      {entry ? (
        <p>
          {translate('settings.aiKindLabel')} {shortKind(kind)}
        </p>
      ) : (
        <SettingRow label={translate('settings.aiKind')}>
          <Segmented
            value={kind}
            label={translate('settings.aiKind')}
            options={[
              { value: 'anthropic', label: translate('settings.aiKindAnthropic') },
              { value: 'openai', label: translate('settings.aiKindOpenai') },
            ]}
            onChange={edited(setKind)}
          />
        </SettingRow>
      )}
      <SettingRow label={translate('common.name')} hint={translate('settings.aiNameHint')} htmlFor="ai-name">
        <input id="ai-name" maxLength={60} value={name} placeholder={translate(kind === 'anthropic' ? 'settings.aiNamePhClaude' : 'settings.aiNamePhLocal')} onChange={(e) => edited(setName)(e.target.value)} />
      </SettingRow>
      {!entry ? (
        <Hint>{translate('settings.aiKeyAfterSave')}</Hint>
      ) : (
        <SettingRow label={translate(kind === 'anthropic' ? 'settings.aiKeyClaude' : 'settings.aiKeyOptional')} hint={kind === 'anthropic' ? secret('settings.aiKeyClaudeHint') : translate('settings.aiKeyOllamaHint')} error={keyError} htmlFor="ai-key">
          {entry.keySet ? (
            <span className="setrow-actions">
              <span className="pill ok" data-field="key-saved">
                {secret('settings.aiKeySaved')}
              </span>
              <button type="button" className="secondary" data-action="ai-key-clear" onClick={() => void clearKey()}>
                {translate('settings.aiRemoveKey')}
              </button>
            </span>
          ) : (
            <form
              className="setrow-actions"
              onSubmit={(e) => {
                e.preventDefault();
                void saveKey();
              }}
            >
              <input id="ai-key" type="password" autoComplete="off" spellCheck={false} value={key} placeholder={kind === 'anthropic' ? `${kAnthropicKeyStart}…` : translate('settings.aiKeyPh')} onChange={(e) => setKey(e.target.value)} />
              <button type="submit" className="secondary" data-action="ai-key-save" disabled={!key.trim()}>
                {translate('settings.aiSaveKey')}
              </button>
            </form>
          )}
        </SettingRow>
      )}
      {entry && <SecretsInMemoryNote brief />}
      <SettingRow label={translate('settings.aiBaseUrl')} hint={translate(kind === 'anthropic' ? 'settings.aiBaseUrlHintClaude' : 'settings.aiBaseUrlHintOpenai', { url: defaultUrl })} htmlFor="ai-url">
        <input id="ai-url" value={baseUrl} placeholder={defaultUrl} onChange={(e) => edited(setBaseUrl)(e.target.value)} />
      </SettingRow>
      <SettingRow label={translate('settings.aiDefaultModel')} hint={kind === 'anthropic' ? translate('settings.aiDefaultModelHintClaude', { model: defaultModel }) : translate('settings.aiDefaultModelHintOpenai')} htmlFor="ai-model">
        <input id="ai-model" value={model} placeholder={defaultModel || translate('settings.aiModelNamePh')} onChange={(e) => edited(setModel)(e.target.value)} />
      </SettingRow>
      {kind === 'anthropic' && (
        <div className="setrow ai-pick" role="group" aria-label={translate('settings.aiPick')}>
          <div className="setrow-label">{translate('settings.aiPick')}</div>
          {kBuiltInModels.map((b) => (
            <button key={b.id} type="button" className={picked === b.id ? 'secondary on' : 'secondary'} aria-pressed={picked === b.id} onClick={() => edited(setModel)(b.id)}>
              <b>
                {b.name} · {b.price}
              </b>
              <br />
              <span className="hint">{builtInNote(b)}</span>
            </button>
          ))}
        </div>
      )}
      <ErrorLine text={error} />
      {test && (test.ok ? <p className="ok-text" data-field="ai-test">{test.message}</p> : <ErrorLine text={test.message} />)}
      <div className="setrow setrow-actions">
        <button type="button" className="primary" data-action="ai-save" disabled={busy || !name.trim()} onClick={() => void save()}>
          {entry ? translate('common.save') : translate('common.add')}
        </button>
        {entry && (
          <button type="button" className="secondary" data-action="ai-test" disabled={busy || testing || !name.trim()} onClick={() => void runTest()}>
            {testing ? translate('settings.aiChecking') : translate('settings.aiTest')}
          </button>
        )}
        {!entry && (
          <button type="button" className="secondary" onClick={onCancel}>
            {translate('common.cancel')}
          </button>
        )}
        {entry && s.models.length > 1 && (
          <button type="button" className="secondary danger" data-action="ai-remove" onClick={() => void remove()}>
            {translate('settings.aiRemoveModel')}
          </button>
        )}
        {saved && <span className="ok-text">{translate('common.saved')}</span>}
      </div>
    </div>
  );
}

function AccountsCard() {
  return (
    <SettingsCard title={translate('settings.aiAccountsTitle')}>
      <Hint>{translate('settings.aiPerAccount')}</Hint>
      <p>
        {translate('settings.aiAcceptBefore')}{' '}
        <button type="button" className="link" onClick={() => emitWindow('navigate', 'propozycje')}>
          {translate('settings.aiSuggestionsLink')}
        </button>
        {translate('settings.aiAcceptAfter')}
      </p>
      <AiQueueLine />
    </SettingsCard>
  );
}

export function AiQueueLine() {
  const [q, setQ] = useState<AiQueue | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    ai.queueStatus().then(
      (r: AiQueue) => alive && setQ((old) => old ?? r),
      (e: unknown) => alive && setError(errorText(e)),
    );
    return () => {
      alive = false;
    };
  }, []);
  useSubscription(onEvent.aiQueue as (h: (p: AiQueue | undefined) => void) => Promise<() => void>, (p: AiQueue | undefined) => {
    if (p && typeof p === 'object') {
      setQ(p);
      setError(null);
    }
  });
  if (!q) return error ? <ErrorLine text={translate('settings.aiQueueFailed', { error })} /> : null;
  const { busy, lastError } = queueState(q);
  return (
    <p className="ai-queue" data-field="ai-queue">
      <b>{translate('settings.aiQueue')}</b> {busy ? translate('settings.aiQueueBusy', { running: q.running, queued: q.queued }) : translate('settings.aiQueueEmpty')} · {translate('settings.aiQueueDone', { done: q.done })} · {translate('settings.aiQueueErrors')}{' '}
      <span className={q.failed > 0 ? 'err-text' : undefined} style={q.failed > 0 ? { fontWeight: 'bold' } : undefined}>
        {q.failed}
      </span>
      {lastError && (
        <>
          <br />
          <span className="err-text">{translate('settings.aiLastError', { error: lastError })}</span>
        </>
      )}
    </p>
  );
}

function LimitCard({ settings: s, usage, reload }: { settings: AiSettings; usage: { data?: AiUsage; error: string | null; reload: () => Promise<void> }; reload: () => Promise<void> }) {
  const [text, setText] = useState(String(s.dailyLimit));
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stored = String(s.dailyLimit);
  const submit = async () => {
    const n = limitValue(text);
    if (n === null) {
      setError(translate('settings.aiLimitInvalid'));
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await ai.limitSet(n);
      await reload();
      setText(String(n));
      setSaved(true);
    } catch (e) {
      setError(translate('settings.saveFailed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  const u = usage.data;
  const state = u ? usageState(u) : null;
  return (
    <SettingsCard title={translate('settings.aiLimitTitle')}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <SettingRow label={translate('settings.aiLimit')} hint={translate('settings.aiLimitHint')} error={error} htmlFor="ai-limit">
          <span className="setrow-actions">
            <input
              id="ai-limit"
              inputMode="numeric"
              style={{ maxWidth: 140 }}
              value={text}
              onChange={(e) => {
                setText(e.target.value);
                setSaved(false);
                setError(null);
              }}
            />
            <button type="submit" className="secondary" data-action="ai-limit-save" disabled={busy || text.trim() === stored}>
              {translate('settings.aiSaveLimit')}
            </button>
            {saved && <span className="ok-text">{translate('common.saved')}</span>}
          </span>
        </SettingRow>
      </form>
      <div className="setrow" data-field="ai-usage">
        <div className="setrow-label">{translate('settings.aiUsageToday')}</div>
        {u && state ? (
          <>
            <p>
              {translate('settings.aiRequests')} <b>{num(u.requests)}</b> {state.limited ? translate('settings.aiOfLimit', { limit: num(u.limit) }) : translate('settings.aiNoLimit')}
              {state.reached && (
                <>
                  {' · '}
                  <span className="err-text">{translate('settings.aiLimitReached')}</span>
                </>
              )}
            </p>
            <p className="hint">{translate('settings.aiTokens', { input: num(u.input), cached: num(u.cached), output: num(u.output) })}</p>
          </>
        ) : usage.error ? (
          <>
            <ErrorLine text={translate('settings.aiUsageFailed', { error: usage.error })} />
            <button type="button" className="secondary" onClick={() => void usage.reload()}>
              {translate('common.retry')}
            </button>
          </>
        ) : (
          <p className="hint">{translate('common.loading')}</p>
        )}
      </div>
    </SettingsCard>
  );
}

function PrivacyBlock({ settings: s }: { settings: AiSettings }) {
  const active = s.models.find((m) => m.id === s.active);
  const text = [active?.kind === 'anthropic' ? 'settings.aiPrivacyAnthropic' : 'settings.aiPrivacyOpenai', 'settings.aiPrivacyOff', 'settings.aiPrivacyReply', 'settings.aiPrivacyKnowledge', 'settings.aiPrivacyFolder']
    .map((k) => translate(k))
    .join(' ');
  return (
    <details className="card setcard ai-privacy">
      <summary>{translate('settings.aiPrivacySummary')}</summary>
      <p className="selectable" style={{ userSelect: 'text' }}>
        {text}
      </p>
    </details>
  );
}

export function ReplySourcesCard({ settings: s, reload }: { settings: AiSettings; reload: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = async (enabled: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await ai.replySimilarSet(enabled);
      await reload();
    } catch (e) {
      setError(translate('settings.saveFailed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsCard title={translate('settings.replySourcesTitle')}>
      <Hint>{translate('settings.replySourcesHint')}</Hint>
      <div className="setrow">
        <Switch checked={s.replySimilar} disabled={busy} onChange={(v) => void change(v)} label={translate('settings.replySimilar')} />
        <Hint>{translate('settings.replySimilarHint')}</Hint>
      </div>
      <ErrorLine text={error} />
    </SettingsCard>
  );
}

function ProfilesCard({ settings: s, reload }: { settings: AiSettings; reload: () => Promise<void> }) {
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(
    async (action: () => Promise<unknown>, failKey: string) => {
      setError(null);
      try {
        await action();
        await reload();
      } catch (e) {
        setError(translate(failKey, { error: errorText(e) }));
      }
    },
    [reload],
  );
  const setMode = async (mode: 'own' | 'shared') => {
    if (mode === s.mode || changing) return;
    setChanging(true);
    await run(() => ai.modeSet(mode), 'settings.aiModeFailed');
    setChanging(false);
  };
  const promote = async () => {
    if (!(await ask(translate('settings.aiPromoteAsk'), { title: translate('settings.aiPromoteTitle'), okLabel: translate('settings.aiPromote') }))) return;
    await run(() => ai.promoteToShared(), 'settings.aiPromoteFailed');
  };
  return (
    <SettingsCard title={translate('settings.aiProfilesTitle')}>
      <SettingRow label={translate('settings.aiSettings')} hint={translate('settings.aiSettingsHint')} error={error}>
        {changing ? (
          <span>{translate('settings.aiChanging')}</span>
        ) : (
          <Segmented
            value={s.mode}
            label={translate('settings.aiSettings')}
            options={[
              { value: 'shared', label: translate('settings.aiModeShared') },
              { value: 'own', label: translate('settings.aiModeOwn') },
            ]}
            onChange={(m) => void setMode(m)}
          />
        )}
      </SettingRow>
      {s.mode === 'shared' ? (
        <Hint>{translate(s.sharedSet ? 'settings.aiSharedSet' : 'settings.aiSharedUnset')}</Hint>
      ) : (
        <div className="setrow">
          <Hint>{translate('settings.aiOwn')}</Hint>
          <button type="button" className="secondary" data-action="ai-promote" onClick={() => void promote()}>
            {translate('settings.aiPromote')}
          </button>
        </div>
      )}
    </SettingsCard>
  );
}
