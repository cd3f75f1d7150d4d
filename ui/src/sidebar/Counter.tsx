// A sidebar row's counter: the unread pill, the plain number and the size, as the row's mode and
// the folder badge switches allow.
import { counterParts, counterSpeech, formatCount, sidebarSize, type CounterNumbers } from './counters';
import type { CounterMode, FolderBadgePrefs } from './prefs';

export function Counter({ mode, badges, numbers, bad }: { mode: CounterMode; badges: FolderBadgePrefs; numbers: CounterNumbers; bad?: boolean }) {
  const parts = counterParts(mode, badges, numbers);
  if (parts.unread === null && parts.main === null && parts.size === null) return null;
  return (
    <span className={bad ? 'fcnt bad' : 'fcnt'} aria-label={counterSpeech(parts)}>
      {parts.unread !== null && <span className="fcnt-new" aria-hidden="true">{formatCount(parts.unread)}</span>}
      {parts.main !== null && <span className="fcnt-all" aria-hidden="true">{formatCount(parts.main)}</span>}
      {parts.size !== null && (
        <span className={parts.unread !== null || parts.main !== null ? 'fcnt-size after' : 'fcnt-size'} aria-hidden="true">
          {sidebarSize(parts.size)}
        </span>
      )}
    </span>
  );
}
