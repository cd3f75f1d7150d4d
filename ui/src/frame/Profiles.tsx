import { useEffect, useRef, useState } from 'react';
import { core, onEvent, profiles, type CurrentProfile, type ProfileInfo } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useSubscription } from '../api/subscribe';
import { emitWindow } from '../api/windowEvents';
import { translate } from '../i18n';
import { lockProfile, switchProfile } from '../shell/ToastHost';

export function ProfileBadge({ profile, size = 24 }: { profile: Pick<ProfileInfo, 'color' | 'emoji' | 'name'>; size?: number }) {
  const text = profile.emoji || (profile.name ? profile.name.charAt(0).toUpperCase() : '?');
  return (
    <span
      className="pfbadge"
      aria-hidden="true"
      ref={(el) => {
        // Set through the style object: the page's policy allows no inline style markup.
        if (!el) return;
        el.style.background = profile.color || 'var(--accent)';
        el.style.width = `${size}px`;
        el.style.height = `${size}px`;
        el.style.fontSize = `${Math.round(size / 2)}px`;
      }}
    >
      {text}
    </span>
  );
}

function useProfileList() {
  const list = useDataLoader(() => profiles.list() as Promise<ProfileInfo[]>, []);
  useSubscription(onEvent.profilesListChanged, list.reload);
  return list;
}

// The other profiles with the choosing rules: a protected profile on a computer without system
// authentication asks for its password first; a failed switch opens the password field.
function OtherProfiles({ current, others, systemAuth }: { current: string; others: ProfileInfo[]; systemAuth: string | null }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [error, setError] = useState<{ id: string; text: string } | null>(null);

  const choose = async (p: ProfileInfo, typed?: string) => {
    setError(null);
    if (p.protected && !systemAuth && !typed) {
      if (p.hasPassword) setAsking(p.id);
      else setError({ id: p.id, text: translate('shell.noAuthNoPasswordThis') });
      return;
    }
    setBusy(p.id);
    try {
      await switchProfile(p.id, typed ? { password: typed } : null);
    } catch (e) {
      setError({ id: p.id, text: errorText(e) });
      if (p.protected && p.hasPassword) setAsking(p.id);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="pflist">
      {others
        .filter((p) => p.id !== current)
        .map((p) => (
          <div key={p.id} className="pfitem-wrap">
            <button type="button" className="pfitem" disabled={busy !== null} onClick={() => void choose(p)}>
              <ProfileBadge profile={p} />
              <span>{p.name}</span>
              {p.protected && (
                <span className="pflock" title={translate('shell.protected')} aria-label={translate('shell.protected')}>
                  🔒
                </span>
              )}
              {busy === p.id && <span>…</span>}
            </button>
            {asking === p.id && (
              <form
                className="pfpass"
                onSubmit={(e) => {
                  e.preventDefault();
                  void choose(p, password);
                }}
              >
                <input type="password" aria-label={translate('shell.profilePasswordFor', { name: p.name })} placeholder={translate('shell.profilePasswordFor', { name: p.name })} value={password} onChange={(e) => setPassword(e.target.value)} autoFocus />
                <button type="submit" disabled={!password || busy !== null}>
                  {translate('common.open')}
                </button>
              </form>
            )}
            {error?.id === p.id && <div className="err" role="alert">{error.text}</div>}
          </div>
        ))}
    </div>
  );
}

// `compact` (the tray panel) leaves out the way to the profile settings, which live in the main window.
export function ProfileSwitcher({ current, compact = false }: { current: CurrentProfile; compact?: boolean }) {
  const list = useProfileList();
  const [open, setOpen] = useState(false);
  const [lockError, setLockError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => box.current && !box.current.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const others = (list.data ?? []).filter((p) => p.id !== current.profile.id);
  if (!others.length && !current.profile.protected) return null;
  return (
    <div className="pfswitch" ref={box}>
      <button type="button" className="pfbutton" aria-haspopup="menu" aria-expanded={open} title={translate('shell.profileSwitch')} onClick={() => setOpen(!open)}>
        <ProfileBadge profile={current.profile} />
        <span className="pfname">{current.profile.name}</span>
      </button>
      {open && (
        <div className="pfmenu" role="menu">
          {others.length ? <OtherProfiles current={current.profile.id} others={others} systemAuth={current.systemAuth} /> : <p className="empty-state">{translate('shell.noOtherProfiles')}</p>}
          {current.profile.protected && (
            <button type="button" className="secondary" onClick={() => lockProfile().catch((e) => setLockError(errorText(e)))}>
              {translate('shell.lock')}
            </button>
          )}
          {!compact && (
            <button type="button" className="secondary" onClick={() => { setOpen(false); emitWindow('navigate', 'ustawienia/profil'); }}>
              {translate('shell.manageProfiles')}
            </button>
          )}
          {lockError && <div className="err" role="alert">{lockError}</div>}
        </div>
      )}
    </div>
  );
}

export function LockScreen({ current, compact }: { current: CurrentProfile; compact: boolean }) {
  const p = current.profile;
  const sys = current.systemAuth;
  const [mode, setMode] = useState<'password' | 'system'>(!sys && p.hasPassword ? 'password' : 'system');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const list = useProfileList();
  const impossible = !sys && !p.hasPassword;

  const unlock = async () => {
    setBusy(true);
    setError(null);
    try {
      await profiles.unlock(mode === 'password' ? { password } : null);
    } catch (e) {
      setError(errorText(e));
      if (p.hasPassword) setMode('password');
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={compact ? 'lockscreen compact' : 'lockscreen'}>
      <div className="lockcard">
        <ProfileBadge profile={p} size={48} />
        <div className="lockname">{p.name}</div>
        <div>{translate('shell.profileLocked')}</div>
        {mode === 'password' ? (
          <form
            className="lockform"
            onSubmit={(e) => {
              e.preventDefault();
              void unlock();
            }}
          >
            <input type="password" autoFocus aria-label={translate('shell.profilePassword')} placeholder={translate('shell.profilePassword')} value={password} onChange={(e) => setPassword(e.target.value)} />
            <button type="submit" disabled={!password || busy}>
              {busy ? translate('shell.checking') : translate('shell.unlock')}
            </button>
            {sys && (
              <button type="button" className="link" onClick={() => setMode('system')}>
                {translate('shell.useMethod', { method: sys })}
              </button>
            )}
          </form>
        ) : (
          <div className="lockform">
            <button type="button" disabled={busy || impossible} onClick={() => void unlock()}>
              {busy ? translate('shell.waitingConfirm') : translate('shell.unlock')}
            </button>
            {sys && <small>{sys}</small>}
            {impossible && <p className="err">{translate('shell.noAuthNoPassword')}</p>}
            {p.hasPassword && (
              <button type="button" className="link" onClick={() => setMode('password')}>
                {translate('shell.usePassword')}
              </button>
            )}
          </div>
        )}
        {error && <div className="err" role="alert">{error}</div>}
        {compact && (
          <button type="button" className="secondary" onClick={() => core.showMain().catch(() => undefined)}>
            {translate('shell.openApp')}
          </button>
        )}
      </div>
      {(list.data ?? []).some((o) => o.id !== p.id) && (
        <div className="lockothers">
          <h3>{translate('shell.otherProfile')}</h3>
          <OtherProfiles current={p.id} others={list.data ?? []} systemAuth={sys} />
        </div>
      )}
    </div>
  );
}
