// Updates: the running version, the automatic check and a check on demand. Installing is the
// update banner's job; this page only says that a version is waiting.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onEvent, updates } from '../../api';
import { errorText } from '../../api/errorText';
import { emitWindow } from '../../api/windowEvents';
import { useSubscription } from '../../api/subscribe';
import { translate } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { ErrorLine, SettingsCard, SettingsPage, SettingRow, Switch } from '../parts';
import { updateOffered, type UpdateStatus } from './appModel';

export function UpdatesPage() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [auto, setAuto] = useState<boolean | null>(null);
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const load = useCallback(() => {
    updates.status().then((s: UpdateStatus) => alive.current && setStatus(s), (e: unknown) => alive.current && setError(errorText(e)));
    updates.autoGet().then((v: boolean) => alive.current && setAuto(!!v), (e: unknown) => alive.current && setError(errorText(e)));
  }, []);
  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);
  useSubscription(onEvent.updateChanged, (s: unknown) => {
    if (s && typeof s === 'object') setStatus(s as UpdateStatus);
  });

  const check = async () => {
    setChecking(true);
    setError(null);
    setUpToDate(false);
    try {
      const s = (await updates.check()) as UpdateStatus;
      if (!alive.current) return;
      setStatus(s);
      setUpToDate(s?.phase === 'idle');
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setChecking(false);
    }
  };
  const setAutomatic = async (enabled: boolean) => {
    setError(null);
    try {
      await updates.autoSet(enabled);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
    load();
  };

  const offered = updateOffered(status);
  return (
    <SettingsPage page="updates" title={translate('settings.navUpdates')}>
      <SettingsCard>
        <SettingRow label={translate('settings.updVersion')}>
          <b data-field="current-version">{status?.currentVersion || '…'}</b>
        </SettingRow>
        <div className="setrow">
          <Switch checked={auto ?? true} disabled={auto === null} onChange={(v) => void setAutomatic(v)} label={translate('settings.updAuto')} />
          <p className="hint">{translate('settings.updAutoHint')}</p>
        </div>
        <div className="setrow setrow-actions">
          <button type="button" className="secondary" data-action="update-check" disabled={checking || status?.phase === 'downloading'} onClick={() => void check()}>
            {checking ? translate('settings.updChecking') : translate('settings.updCheckNow')}
          </button>
          {upToDate && !checking && <span className="ok-text">{translate('settings.updUpToDate')}</span>}
          {status?.lastChecked ? <span className="hint">{translate('settings.updLastChecked', { when: dateTime(status.lastChecked) })}</span> : null}
        </div>
        {offered && <p data-field="update-offered">{translate('settings.updAvailable', { version: offered })}</p>}
        <ErrorLine text={error} />
        <div className="setrow">
          <button type="button" className="secondary" onClick={() => emitWindow('whats-new')}>
            {translate('shell.whatsNewOpen')}
          </button>
          <p className="hint">{translate('settings.updWhatsNewHint')}</p>
        </div>
      </SettingsCard>
    </SettingsPage>
  );
}
