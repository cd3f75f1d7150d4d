import { core, type CurrentProfile } from '../api';
import { translate } from '../i18n';
import { ProfileBadge } from '../frame/Profiles';
import { UpdateBanner } from '../frame/Banners';

// The tray panel's compact interface; its lists join it later.
export function PanelInterface({ current }: { current: CurrentProfile }) {
  return (
    <div className="panel">
      <header className="app-head">
        <ProfileBadge profile={current.profile} />
        <span className="profile-name">{current.profile.name}</span>
      </header>
      <UpdateBanner compact />
      <button type="button" onClick={() => core.showMain().catch(() => undefined)}>
        {translate('shell.openApp')}
      </button>
    </div>
  );
}
