import { useEffect, useRef, useState, type ReactNode } from 'react';
import { app, onEvent, profiles, type CurrentProfile } from '../api';
import { LockScreen } from '../frame/Profiles';
import { toastStack } from '../shell/toasts';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';

type GateState =
  | { kind: 'loading' }
  | { kind: 'failed'; error: string }
  | { kind: 'ready'; current: CurrentProfile };

const kRetryMs = 300;
const kRetryForMs = 60_000;
const kTouchEveryMs = 30_000;

// Loads the current profile, shows the lock screen while it is locked, reloads the page on
// "profile-changed" and reports user activity for the auto-lock timer.
export function ProfileGate({ compact, children }: { compact: boolean; children: (p: CurrentProfile) => ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: 'loading' });
  const [startupError, setStartupError] = useState<string | null>(null);
  const lastTouch = useRef(0);

  useEffect(() => {
    let alive = true;
    const started = Date.now();
    const load = () => {
      profiles.current().then(
        (current) => alive && setState({ kind: 'ready', current }),
        (e) => {
          const text = errorText(e);
          if (text.includes('state not managed') && Date.now() - started < kRetryForMs) {
            setTimeout(() => alive && load(), kRetryMs);
            return;
          }
          if (alive) setState({ kind: 'failed', error: text });
        },
      );
    };
    load();
    app.startupError().then((e) => alive && setStartupError(e), () => undefined);
    let unlisten: (() => void) | null = null;
    onEvent.profileChanged(() => {
      // Pending actions were meant for the profile that just left; the reload must not run them.
      toastStack.dropCommits();
      window.location.reload();
    }).then((off) => {
      if (alive) unlisten = off;
      else off();
    });
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  const unlocked = state.kind === 'ready' && !state.current.locked;
  useEffect(() => {
    if (!unlocked) return;
    const touch = () => {
      const now = Date.now();
      if (now - lastTouch.current < kTouchEveryMs) return;
      lastTouch.current = now;
      profiles.touch().catch(() => undefined);
    };
    const opts = { capture: true, passive: true } as const;
    window.addEventListener('mousedown', touch, opts);
    window.addEventListener('keydown', touch, opts);
    window.addEventListener('wheel', touch, opts);
    return () => {
      window.removeEventListener('mousedown', touch, opts);
      window.removeEventListener('keydown', touch, opts);
      window.removeEventListener('wheel', touch, opts);
    };
  }, [unlocked]);

  const banner = startupError ? (
    <div className="err startup-error" role="alert">
      {translate('shell.startupError', { error: startupError })}
    </div>
  ) : null;

  if (state.kind === 'loading') return <div className="gate-loading">{translate('common.loading')}</div>;
  if (state.kind === 'failed') {
    return (
      <div className={compact ? 'lockscreen compact' : 'lockscreen'}>
        {banner}
        <div className="err profile-error" role="alert">
          {translate('shell.profileLoadFailed', { error: state.error })}
        </div>
      </div>
    );
  }
  if (state.current.locked) {
    return (
      <>
        {banner}
        <LockScreen current={state.current} compact={compact} />
      </>
    );
  }
  return (
    <>
      {banner}
      {children(state.current)}
    </>
  );
}
