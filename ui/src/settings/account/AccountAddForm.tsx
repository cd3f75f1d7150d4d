// The add-account form: name, address and password, the server box filled by the lookup when the
// address field is left, and the submission that the core checks by logging in before it stores
// anything. Every typed value stays after a failed lookup or a failed submission.
import { useRef, useState, type FormEvent } from 'react';
import { core } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { ErrorLine, SecretsInMemoryNote, SettingsCard, useSecretText } from '../parts';
import { addInput, canSubmit, clearTextWarning, kEmptyAdd, kServerBoxFields, lookupAllowed, lookupDomain, missingFields, portAfterSecurity, type AddFields, type MissingField, type Security, type ServerKind } from './addForm';
import type { AccountRecord } from './types';

interface Guess {
  username?: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: Security;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: Security;
  source: 'ispdb' | 'guess';
}

const fieldName = (k: MissingField) => {
  if (k === 'imapHost' || k === 'imapPort' || k === 'smtpHost' || k === 'smtpPort')
    return `${translate(k.startsWith('imap') ? 'settings.incoming' : 'settings.outgoing')}: ${translate(k.endsWith('Host') ? 'settings.missingServer' : 'settings.missingPort')}`;
  return translate({ name: 'settings.accountName', email: 'settings.email', password: 'settings.password', username: 'settings.username' }[k]);
};

type Status = { kind: 'none' } | { kind: 'guessing' } | { kind: 'found'; source: string } | { kind: 'failed'; error: string };

export function AccountAddForm({ onCancel, onDone }: { onCancel: () => void; onDone: (account: AccountRecord) => void }) {
  const [f, setF] = useState<AddFields>(kEmptyAdd);
  const [open, setOpen] = useState(false);
  const [status, setStatus] = useState<Status>({ kind: 'none' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lastDomain = useRef<string | null>(null);
  const edited = useRef(false);
  const lookup = useRef(0);
  const secret = useSecretText();

  const set = <K extends keyof AddFields>(k: K, v: AddFields[K], server = false) => {
    if (server) edited.current = true;
    setF((old) => ({ ...old, [k]: v }));
  };
  const setSecurity = (kind: ServerKind, next: Security) => {
    edited.current = true;
    setF((old) => {
      const secKey = kind === 'imap' ? 'imapSecurity' : 'smtpSecurity';
      const portKey = kind === 'imap' ? 'imapPort' : 'smtpPort';
      return { ...old, [secKey]: next, [portKey]: portAfterSecurity(kind, old[secKey], next, old[portKey]) };
    });
  };

  const guess = async () => {
    const domain = lookupDomain(f.email);
    if (!domain || !lookupAllowed(domain, lastDomain.current, edited.current)) return;
    lastDomain.current = domain;
    const mine = ++lookup.current;
    const email = f.email.trim();
    setStatus({ kind: 'guessing' });
    try {
      const g = (await core.accountGuess(email)) as Guess;
      if (mine !== lookup.current) return;
      setF((old) => ({
        ...old,
        imapHost: g.imapHost,
        imapPort: g.imapPort,
        imapSecurity: g.imapSecurity,
        smtpHost: g.smtpHost,
        smtpPort: g.smtpPort,
        smtpSecurity: g.smtpSecurity,
        username: g.username || email,
      }));
      edited.current = false;
      setOpen(true);
      setStatus({ kind: 'found', source: g.source });
    } catch (e) {
      if (mine !== lookup.current) return;
      setOpen(true);
      setF((old) => (old.username.trim() ? old : { ...old, username: email }));
      setStatus({ kind: 'failed', error: errorText(e) });
    }
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy || !canSubmit(f)) return;
    setBusy(true);
    setError(null);
    try {
      const account = (await core.accountAdd(addInput(f))) as AccountRecord;
      onDone(account);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const server = (kind: ServerKind) => {
    const host = kind === 'imap' ? 'imapHost' : 'smtpHost';
    const port = kind === 'imap' ? 'imapPort' : 'smtpPort';
    const sec = kind === 'imap' ? 'imapSecurity' : 'smtpSecurity';
    return (
      <fieldset className="server" data-server={kind}>
        <legend>{translate(kind === 'imap' ? 'settings.incoming' : 'settings.outgoing')}</legend>
        <label className="stack">
          <span>{translate('settings.server')}</span>
          <input value={f[host]} onChange={(e) => set(host, e.target.value, true)} autoComplete="off" spellCheck={false} />
        </label>
        <label className="stack port">
          <span>{translate('settings.port')}</span>
          <input type="number" min={1} max={65535} value={Number.isFinite(f[port]) ? f[port] : ''} onChange={(e) => set(port, e.target.value === '' ? NaN : Number(e.target.value), true)} />
        </label>
        <label className="stack">
          <span>{translate('settings.security')}</span>
          <select value={f[sec]} onChange={(e) => setSecurity(kind, e.target.value as Security)}>
            <option value="tls">SSL/TLS</option>
            <option value="starttls">STARTTLS</option>
            <option value="none">{translate('settings.secNone')}</option>
          </select>
        </label>
        {clearTextWarning(f[host], f[sec]) && (
          <p className="warn" role="note">
            {translate('settings.secNoneWarning')}
          </p>
        )}
      </fieldset>
    );
  };

  // Once anything is typed, a disabled Add Account says what it waits for: an address that gets
  // no lookup leaves the server box closed and empty.
  const missing = missingFields(f);
  const touched = !!(f.name.trim() || f.email.trim() || f.password);
  const inBox = missing.some((k) => kServerBoxFields.includes(k));

  return (
    <SettingsCard title={translate('settings.addAccount')} className="addacc">
      <form onSubmit={(e) => void submit(e)} className="addform">
        <label className="stack">
          <span>{translate('settings.accountName')}</span>
          <input autoFocus value={f.name} placeholder={translate('settings.accountNamePh')} onChange={(e) => set('name', e.target.value)} />
        </label>
        <label className="stack">
          <span>{translate('settings.email')}</span>
          <input type="email" value={f.email} placeholder={translate('settings.emailPh')} onChange={(e) => set('email', e.target.value)} onBlur={() => void guess()} autoComplete="off" spellCheck={false} />
        </label>
        <label className="stack">
          <span>{translate('settings.password')}</span>
          <input type="password" value={f.password} onChange={(e) => set('password', e.target.value)} autoComplete="new-password" />
        </label>
        <p className="hint">{secret('settings.passwordHint')}</p>
        <SecretsInMemoryNote brief />
        {status.kind === 'guessing' && (
          <p className="hint" role="status">
            {translate('settings.guessing')}
          </p>
        )}
        {status.kind === 'found' && (
          <p className="hint" role="status">
            {translate(status.source === 'ispdb' ? 'settings.guessIspdb' : 'settings.guessDomain')}
          </p>
        )}
        {status.kind === 'failed' && <ErrorLine text={translate('settings.guessFailed', { error: status.error })} />}
        <details className="serverbox" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
          <summary>{translate('settings.serverSettings')}</summary>
          <label className="stack">
            <span>{translate('settings.username')}</span>
            <input value={f.username} onChange={(e) => set('username', e.target.value, true)} autoComplete="off" spellCheck={false} />
          </label>
          {server('imap')}
          {server('smtp')}
        </details>
        <ErrorLine text={error} />
        {touched && missing.length > 0 && (
          <p className="hint" role="status" data-missing>
            {translate('settings.addMissing', { fields: missing.map(fieldName).join(', ') })}
            {inBox && !open && (
              <>
                {' '}
                <button type="button" className="link" onClick={() => setOpen(true)}>
                  {translate('settings.serverSettings')}
                </button>
              </>
            )}
          </p>
        )}
        <div className="addform-foot">
          <button type="button" className="secondary" disabled={busy} onClick={onCancel}>
            {translate('common.cancel')}
          </button>
          <button type="submit" className="primary" disabled={busy || !canSubmit(f)}>
            {busy ? translate('settings.checkingLogin') : translate('settings.addAccount')}
          </button>
        </div>
      </form>
    </SettingsCard>
  );
}
