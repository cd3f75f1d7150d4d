import type { CurrentProfile } from '../api';
import { translate } from '../i18n';
import { ProfileBadge } from './ProfileGate';

// The main window's frame; the views join it later.
export function MainInterface({ current }: { current: CurrentProfile }) {
  return (
    <div className="app">
      <header className="app-head">
        <ProfileBadge profile={current.profile} />
        <span className="profile-name" data-profile-id={current.profile.id}>
          {translate('shell.currentProfile', { name: current.profile.name })}
        </span>
      </header>
    </div>
  );
}
