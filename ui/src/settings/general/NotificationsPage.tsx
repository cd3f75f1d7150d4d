// Notifications: when the core notifies and what the app icon counts, both profile settings.
import { notify, trayBadge } from '../../api';
import { translate } from '../../i18n';
import { SelectSetting, SettingsCard, SettingsPage, useSetting } from '../parts';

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
