// The building blocks every settings page shares: the page shell, a card with a heading, the
// setting row over one getter and setter of the core, the save button of a card, and a labelled
// switch.
import { useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../api/errorText';
import { AppContext } from '../frame/AppContext';
import { translate, type Values } from '../i18n';

export function SettingsPage({ title, intro, page, children }: { title: string; intro?: string; page: string; children: ReactNode }) {
  return (
    <div className="setpage" data-page={page}>
      <div className="card setpage-head">
        <h1>{title}</h1>
        {intro && <p className="hint">{intro}</p>}
      </div>
      {children}
    </div>
  );
}

export function SettingsCard({ title, children, className }: { title?: string; children: ReactNode; className?: string }) {
  return (
    <section className={className ? `card setcard ${className}` : 'card setcard'} aria-label={title}>
      {title && <div className="setcard-label">{title}</div>}
      {children}
    </section>
  );
}

// While no keychain answers, secrets last only as long as the program: the settings say so at
// their top (`brief` unset) and beside every field where one is typed, in place of the keychain.
export const useSecretsInMemory = () => !!useContext(AppContext)?.stats?.secretsInMemory;
export function SecretsInMemoryNote({ brief }: { brief?: boolean }) {
  if (!useSecretsInMemory()) return null;
  return (
    <p className="memnote" role="note" data-secrets-memory>
      {translate(brief ? 'settings.secretsInMemoryHere' : 'settings.secretsInMemory')}
    </p>
  );
}

// The sentences that say a secret is kept in the keychain, each beside its form for a store that
// keeps secrets only until the program closes: while no keychain answers, the page says that one.
export const kInMemoryTexts: Readonly<Record<string, string>> = {
  'settings.passwordHint': 'settings.passwordHintInMemory',
  'settings.accRemoveAskAfter': 'settings.accRemoveAskAfterInMemory',
  'settings.aiKeyClaudeHint': 'settings.aiKeyClaudeHintInMemory',
  'settings.aiKeySaved': 'settings.aiKeySavedInMemory',
  'settings.aiRemoveAsk': 'settings.aiRemoveAskInMemory',
  'settings.aiRemoveAskShared': 'settings.aiRemoveAskSharedInMemory',
  'settings.deleteWarn': 'settings.deleteWarnInMemory',
  'settings.connIntro': 'settings.connIntroInMemory',
  'settings.connSecretSaved': 'settings.connSecretSavedInMemory',
  'settings.connSecretNew': 'settings.connSecretNewInMemory',
};
export function secretText(key: string, inMemory: boolean, values?: Values): string {
  return translate(inMemory ? (kInMemoryTexts[key] ?? key) : key, values);
}
export function useSecretText(): (key: string, values?: Values) => string {
  const inMemory = useSecretsInMemory();
  return (key, values) => secretText(key, inMemory, values);
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <div className="err" role="alert">
      {text}
    </div>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="hint">{children}</p>;
}

// A switch: a check box in the switch role with its label beside it.
export function Switch({ checked, onChange, label, disabled, title, ariaLabel }: { checked: boolean; onChange: (v: boolean) => void; label: ReactNode; disabled?: boolean; title?: string; ariaLabel?: string }) {
  return (
    <label className="setswitch" title={title}>
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} aria-label={ariaLabel} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export interface Setting<T> {
  value: T;
  loaded: boolean;
  error: string | null;
  change: (next: T) => void;
}

// One value of the core: read once on first display, then each change goes to the setter and
// its answer is shown. `optimistic` shows the edited value before the answer arrives. Until the
// getter answers, `value` is the given placeholder and `loaded` false.
export function useSetting<T>(get: () => Promise<T>, set: (v: T) => Promise<T>, placeholder: T, options: { optimistic?: boolean } = {}): Setting<T> {
  const [value, setValue] = useState<T>(placeholder);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const seq = useRef(0);
  const getter = useRef(get);
  useEffect(() => {
    alive.current = true;
    getter.current().then(
      (v) => {
        if (!alive.current) return;
        setValue(v);
        setLoaded(true);
      },
      (e) => alive.current && setError(errorText(e)),
    );
    return () => {
      alive.current = false;
    };
  }, []);
  const change = (next: T) => {
    setError(null);
    if (options.optimistic) setValue(next);
    const mine = ++seq.current;
    set(next).then(
      (v) => alive.current && mine === seq.current && setValue(v),
      (e) => alive.current && setError(errorText(e)),
    );
  };
  return { value, loaded, error, change };
}

// A labelled row with its hint, its control and its error line.
export function SettingRow({ label, hint, error, children, htmlFor }: { label: ReactNode; hint?: ReactNode; error?: string | null; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="setrow">
      <div className="setrow-main">
        <label className="setrow-label" htmlFor={htmlFor}>
          {label}
        </label>
        <div className="setrow-control">{children}</div>
      </div>
      {hint && <p className="hint">{hint}</p>}
      <ErrorLine text={error} />
    </div>
  );
}

// A select row over a setting: a single "…" option until loaded.
export function SelectSetting({ id, label, hint, setting, options, ariaLabel }: { id: string; label: ReactNode; hint?: ReactNode; setting: Setting<string>; options: { value: string; label: string }[]; ariaLabel?: string }) {
  return (
    <SettingRow label={label} hint={hint} error={setting.error} htmlFor={id}>
      <select id={id} aria-label={ariaLabel} disabled={!setting.loaded} value={setting.loaded ? setting.value : ''} onChange={(e) => setting.change(e.target.value)}>
        {setting.loaded ? (
          options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))
        ) : (
          <option value="">…</option>
        )}
      </select>
    </SettingRow>
  );
}

export function SwitchSetting({ label, hint, setting }: { label: string; hint?: ReactNode; setting: Setting<boolean> }) {
  return (
    <div className="setrow">
      <Switch checked={setting.value} disabled={!setting.loaded} onChange={setting.change} label={label} />
      {hint && <p className="hint">{hint}</p>}
      <ErrorLine text={setting.error} />
    </div>
  );
}

// A card's save button: disabled and "Saving…" while its action runs, the failure above it,
// "Saved" beside it after a success until the next run. Validation throws inside the action.
export function SaveAction({ label, run, disabled, extra }: { label?: string; run: () => Promise<unknown>; disabled?: boolean; extra?: ReactNode }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const go = async () => {
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      await run();
      if (alive.current) setSaved(true);
    } catch (e) {
      if (alive.current) setError(translate('settings.saveFailed', { error: errorText(e) }));
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  return (
    <div className="saveaction">
      <ErrorLine text={error} />
      <div className="saveaction-row">
        <button type="button" className="primary" disabled={busy || disabled} onClick={() => void go()}>
          {busy ? translate('settings.savingShort') : (label ?? translate('common.save'))}
        </button>
        {saved && !busy && <span className="ok-text">{translate('common.saved')}</span>}
        {extra}
      </div>
    </div>
  );
}

// A segmented choice of a few values.
export function Segmented<T extends string>({ value, options, onChange, label, disabled }: { value: T; options: { value: T; label: string }[]; onChange: (v: T) => void; label: string; disabled?: boolean }) {
  return (
    <span className="seg setseg" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" className={o.value === value ? 'secondary on' : 'secondary'} aria-pressed={o.value === value} disabled={disabled} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </span>
  );
}
