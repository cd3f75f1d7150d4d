// Notifications: when the core notifies, the morning digest and what the app icon counts, all
// profile settings.
import { useEffect, useRef, useState } from 'react';
import { digest, notify, trayBadge } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { SelectSetting, SettingRow, SettingsCard, SettingsPage, Switch, useSetting } from '../parts';
import { digestTimeComplete, type DigestSettings } from './digest';

const kLevels = ['off', 'critical', 'high', 'normal', 'low', 'all'] as const;
const kBadges = ['unread', 'tickets', 'off'] as const;
const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function NotificationsPage() {
  const level = useSetting<string>(() => notify.levelGet(), (v) => notify.levelSet(v), '');
  const badge = useSetting<string>(() => trayBadge.get(), (v) => trayBadge.set(v), '');
  return (
    <SettingsPage page="notifications" title={translate('settings.navNotifications')} intro={translate('settings.profileScoped')}>
      <SettingsCard>
        <SelectSetting
          id="set-notify"
          label={translate('settings.notifications')}
          hint={translate('settings.notificationsHint')}
          setting={level}
          options={kLevels.map((l) => ({ value: l, label: translate(`settings.notify${cap(l)}`) }))}
        />
        <DigestRow />
        <SelectSetting
          id="set-badge"
          label={translate('settings.badge')}
          hint={translate('settings.badgeHint')}
          setting={badge}
          options={kBadges.map((b) => ({ value: b, label: translate(`settings.badge${cap(b)}`) }))}
        />
      </SettingsCard>
    </SettingsPage>
  );
}

// The switch shows on until loaded. Every edit shows at once; the core hears of a time only
// when it is complete, and its answer is shown unless the user has edited since.
function DigestRow() {
  const [value, setValue] = useState<DigestSettings>({ enabled: true, time: '' });
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const edits = useRef(0);
  useEffect(() => {
    alive.current = true;
    digest.settingsGet().then(
      (v: DigestSettings) => {
        if (!alive.current) return;
        setValue({ enabled: v?.enabled !== false, time: v?.time ?? '' });
        setLoaded(true);
      },
      (e: unknown) => alive.current && setError(errorText(e)),
    );
    return () => {
      alive.current = false;
    };
  }, []);
  const change = (next: DigestSettings) => {
    const mine = ++edits.current;
    setValue(next);
    setError(null);
    if (!digestTimeComplete(next.time)) return;
    digest.settingsSet(next).then(
      (v: DigestSettings) => alive.current && mine === edits.current && v && setValue({ enabled: v.enabled !== false, time: v.time ?? next.time }),
      (e: unknown) => alive.current && setError(errorText(e)),
    );
  };
  return (
    <SettingRow label={translate('settings.digest')} hint={translate('settings.digestHint')} error={error}>
      <span className="digest-row">
        <Switch checked={value.enabled} disabled={!loaded} onChange={(enabled) => change({ ...value, enabled })} label={translate('settings.digestSwitch')} />
        <label className="digest-at">
          <span>{translate('settings.digestAt')}</span>{' '}
          <input id="set-digest-time" type="text" inputMode="numeric" disabled={!loaded || !value.enabled} value={value.time} onChange={(e) => change({ ...value, time: e.target.value })} />
        </label>
      </span>
    </SettingRow>
  );
}
