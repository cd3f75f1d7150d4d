// Profiles: the list with a form for a new one, and the card of the selected profile (name and
// emoji, colour, protection, auto-lock, Lock Now, deletion). Reloads on "profiles-list-changed".
import { useCallback, useEffect, useRef, useState } from 'react';
import { onEvent, profiles, type CurrentProfile, type ProfileInfo } from '../../api';
import { errorText } from '../../api/errorText';
import { useSubscription } from '../../api/subscribe';
import { ProfileBadge } from '../../frame/Profiles';
import { translate } from '../../i18n';
import { lockProfile } from '../../shell/ToastHost';
import { ErrorLine, SettingsCard, SettingsPage, Switch, useSecretText } from '../parts';
import { authOf, autoLockOptions, canDelete, canSetPassword, deletionOf, kProfileColors } from './profileModel';

export interface ProfileEntry extends ProfileInfo {
  askAtStart: boolean;
  autoLockMinutes: number;
  locked?: boolean;
}

export function ProfilesPage() {
  const [current, setCurrent] = useState<CurrentProfile | null>(null);
  const [list, setList] = useState<ProfileEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [newName, setNewName] = useState('');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(() => {
    setError(null);
    Promise.all([profiles.current(), profiles.list()]).then(
      ([c, l]) => {
        if (!alive.current) return;
        setCurrent(c);
        setList(l as ProfileEntry[]);
      },
      (e: unknown) => alive.current && setError(errorText(e)),
    );
  }, []);
  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);
  useSubscription(onEvent.profilesListChanged, load);

  const create = async () => {
    setCreating(true);
    setCreateError(null);
    try {
      const made = (await profiles.create({ name: newName.trim() })) as ProfileInfo;
      setNewName('');
      if (made?.id) setSelected(made.id);
      load();
    } catch (e) {
      setCreateError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  const activeId = current?.profile.id ?? null;
  const shown = list?.find((p) => p.id === selected) ?? list?.find((p) => p.id === activeId) ?? null;
  return (
    <SettingsPage page="profile" title={translate('settings.navProfiles')} intro={translate('settings.profilesIntro')}>
      {!list || !current ? (
        <SettingsCard>
          {error ? (
            <div className="setrow">
              <ErrorLine text={error} />
              <button type="button" className="secondary" onClick={load}>
                {translate('common.retry')}
              </button>
            </div>
          ) : (
            <p className="hint">{translate('common.loading')}</p>
          )}
        </SettingsCard>
      ) : (
        <>
          <SettingsCard className="pflist-card">
            <div className="pflist">
              {list.map((p) => (
                <button key={p.id} type="button" className={shown?.id === p.id ? 'setnav on' : 'setnav'} aria-pressed={shown?.id === p.id} data-profile={p.id} onClick={() => setSelected(p.id)}>
                  <ProfileBadge profile={p} size={22} />
                  <span>{p.name}</span>
                  {p.id === activeId && <span className="pill tone-ok">{translate('settings.profileActive')}</span>}
                  {p.protected && (
                    <span title={translate('settings.profileProtected')} aria-label={translate('settings.profileProtected')}>
                      🔒
                    </span>
                  )}
                </button>
              ))}
            </div>
            <div className="setrow-actions">
              <input type="text" maxLength={40} placeholder={translate('settings.newProfilePh')} aria-label={translate('settings.newProfilePh')} value={newName} data-field="new-profile" onChange={(e) => setNewName(e.target.value)} />
              <button type="button" className="primary" data-action="create-profile" disabled={creating || newName.trim() === ''} onClick={() => void create()}>
                {translate('settings.createProfile')}
              </button>
            </div>
            <ErrorLine text={createError} />
          </SettingsCard>
          {shown && <ProfileCard key={shown.id} profile={shown} active={shown.id === activeId} count={list.length} systemAuth={current.systemAuth} onDeleted={() => setSelected(null)} />}
        </>
      )}
    </SettingsPage>
  );
}

export function ProfileCard({ profile, active, count, systemAuth, onDeleted }: { profile: ProfileEntry; active: boolean; count: number; systemAuth: string | null; onDeleted: () => void }) {
  const [name, setName] = useState(profile.name);
  const [emoji, setEmoji] = useState(profile.emoji ?? '');
  const [confirm, setConfirm] = useState('');
  const [password, setPassword] = useState('');
  const [deleteName, setDeleteName] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const secret = useSecretText();
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const auth = authOf(profile.protected && profile.hasPassword, confirm);
  const run = async (action: () => Promise<unknown>, done?: string) => {
    setBusy(true);
    setNote(null);
    setError(null);
    try {
      await action();
      if (!alive.current) return;
      setPassword('');
      if (done) setNote(done);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const update = (patch: Record<string, unknown>, done?: string) => run(() => profiles.update(profile.id, patch, auth), done);
  const protect = (input: { protected: boolean; password?: string | null }, done?: string) => run(() => profiles.setProtection(profile.id, input, auth), done);

  const changed = name.trim() !== profile.name || emoji.trim() !== (profile.emoji ?? '');
  const method = systemAuth ?? '';
  const deletion = deletionOf(active, count);
  return (
    <SettingsCard className="pfcard">
      <fieldset className="pfcard-body" disabled={busy} data-profile-card={profile.id}>
        <div className="pfcard-head">
          <ProfileBadge profile={{ ...profile, emoji: emoji.trim(), name }} size={32} />
          <b>{profile.name}</b>
          {active && <span className="hint">{translate('settings.activeProfile')}</span>}
        </div>
        <div className="setrow-actions">
          <label>
            {translate('common.name')}{' '}
            <input type="text" maxLength={40} value={name} data-field="profile-name" onChange={(e) => setName(e.target.value)} />
          </label>
          <input type="text" className="pfemoji" maxLength={4} placeholder="emoji" aria-label="emoji" value={emoji} data-field="profile-emoji" onChange={(e) => setEmoji(e.target.value)} />
          <button type="button" className="primary" data-action="profile-save" disabled={name.trim() === '' || !changed} onClick={() => void update({ name: name.trim(), emoji: emoji.trim() }, translate('settings.savedDot'))}>
            {translate('common.save')}
          </button>
        </div>
        <div className="setrow">
          <span className="setrow-label">{translate('settings.color')}</span>
          <span className="pfcolors" role="group" aria-label={translate('settings.color')}>
            {kProfileColors.map((c) => (
              <button key={c} type="button" className={profile.color === c ? 'pfswatch on' : 'pfswatch'} aria-pressed={profile.color === c} aria-label={c} data-color={c} ref={(el) => void (el && (el.style.background = c))} onClick={() => void update({ color: c })} />
            ))}
          </span>
        </div>

        <div className="setcard-label">{translate('settings.protection')}</div>
        <p className="hint">{systemAuth ? translate('settings.protectIntroSystem', { method }) : translate('settings.protectIntroNoSystem')}</p>
        <p className="warn">{translate('settings.protectWarn')}</p>
        {profile.protected && profile.hasPassword && (
          <label className="setrow">
            <span>{translate('settings.confirmPassword')}</span>
            <input type="password" value={confirm} data-field="confirm-password" onChange={(e) => setConfirm(e.target.value)} />
            {systemAuth && <span className="hint">{translate('settings.confirmPasswordHint', { method })}</span>}
          </label>
        )}
        <Switch checked={profile.protected} label={translate('settings.protect')} onChange={(on) => void protect(on ? { protected: true, password: password || null } : { protected: false })} />
        <label className="setrow">
          <span>{profile.hasPassword ? translate('settings.newPassword') : translate('settings.optionalPassword')}</span>
          <span className="setrow-actions">
            <input type="password" value={password} data-field="new-password" onChange={(e) => setPassword(e.target.value)} />
            <button type="button" className="secondary" data-action="set-password" disabled={!canSetPassword(password)} onClick={() => void protect({ protected: profile.protected, password }, translate('settings.passwordSet'))}>
              {translate('settings.setPassword')}
            </button>
            {profile.hasPassword && (
              <button type="button" className="secondary" data-action="remove-password" onClick={() => void protect({ protected: profile.protected, password: null }, translate('settings.passwordRemoved'))}>
                {translate('settings.removePassword')}
              </button>
            )}
          </span>
          <span className="hint">{translate('settings.passwordStoreHint')}</span>
        </label>
        {profile.protected && (
          <>
            <Switch checked={profile.askAtStart} label={translate('settings.askAtStart')} onChange={(askAtStart) => void update({ askAtStart })} />
            <label className="setrow">
              <span>{translate('settings.autoLock')}</span>
              <select value={profile.autoLockMinutes} data-field="auto-lock" onChange={(e) => void update({ autoLockMinutes: Number(e.target.value) })}>
                {autoLockOptions(profile.autoLockMinutes).map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            {active && (
              <button type="button" className="secondary" data-action="lock-now" onClick={() => void run(() => lockProfile())}>
                {translate('settings.lockNow')}
              </button>
            )}
          </>
        )}

        <div className="setcard-label">{translate('settings.deletion')}</div>
        {deletion === 'only' ? (
          <p className="hint">{translate('settings.onlyProfile')}</p>
        ) : deletion === 'active' ? (
          <p className="hint">{translate('settings.switchFirst')}</p>
        ) : (
          <>
            <p className="warn">{secret('settings.deleteWarn')}</p>
            <span className="setrow-actions">
              <input type="text" placeholder={profile.name} aria-label={translate('settings.deleteProfile')} value={deleteName} data-field="delete-name" onChange={(e) => setDeleteName(e.target.value)} />
              <button
                type="button"
                className="primary danger"
                data-action="delete-profile"
                disabled={!canDelete(deleteName, profile.name)}
                onClick={() =>
                  void run(async () => {
                    await profiles.remove(profile.id, deleteName, auth);
                    onDeleted();
                  })
                }
              >
                {translate('settings.deleteProfile')}
              </button>
            </span>
          </>
        )}
        {note && <p className="ok-text">{note}</p>}
        <ErrorLine text={error} />
      </fieldset>
    </SettingsCard>
  );
}
