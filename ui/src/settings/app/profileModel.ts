// The Profiles page's rules that need no page: the colours offered, the auto-lock choices, the
// confirmation sent with a protected change, and when a password may be set or a profile deleted.
import { translate, translatePlural } from '../../i18n';

export const kProfileColors = ['#2563eb', '#16a34a', '#9333ea', '#ea580c', '#db2777', '#0891b2', '#4b5563'] as const;

const kLockMinutes = [0, 5, 15, 30, 60, 240];

// The choices in minutes with their labels; a stored value outside them (set by another route)
// stays selectable as an extra option, so showing the page never changes it.
export function autoLockOptions(stored: number): { value: number; label: string }[] {
  const label = (m: number) => (m === 0 ? translate('settings.lockNever') : m < 60 ? translatePlural('common.minutes', m) : translatePlural('settings.hours', m / 60));
  const out = kLockMinutes.map((m) => ({ value: m, label: label(m) }));
  if (!kLockMinutes.includes(stored)) out.push({ value: stored, label: `${stored} min` });
  return out;
}

// The typed profile password confirms a protected change; an empty field lets the core ask
// for the system's own authentication instead.
export const authOf = (hasPassword: boolean, typed: string): { password: string } | null => (hasPassword && typed !== '' ? { password: typed } : null);

export const canSetPassword = (password: string) => password.length >= 4;

// The name must be typed exactly, case included: a near miss deletes nothing.
export const canDelete = (typed: string, name: string) => typed === name && name !== '';

export type Deletion = 'only' | 'active' | 'allowed';
export const deletionOf = (active: boolean, profiles: number): Deletion => (profiles <= 1 ? 'only' : active ? 'active' : 'allowed');
