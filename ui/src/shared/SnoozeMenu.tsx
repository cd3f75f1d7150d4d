// The snooze menu: the core's presets with their times, a chosen date and time (only in the
// future), and Unsnooze while the target is snoozed into the future. Ticket detail and the mail
// toolbar both use it; the caller decides what choosing does.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { snooze } from '../api';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';
import { dateTime, fromLocalField, timeOnly, toLocalField } from '../i18n/format';
import { Icon } from '../shell/Icon';

export interface SnoozeOption {
  preset: string;
  until: number;
}

const kPresetLabels: Record<string, string> = {
  later: 'shell.snoozeLater',
  evening: 'shell.snoozeEvening',
  tomorrow: 'shell.snoozeTomorrow',
  monday: 'shell.snoozeMonday',
};

// A preset's time: the time alone when it is today, else date and time.
export function presetTime(until: number, now: number = Date.now()): string {
  const a = new Date(until * 1000);
  const b = new Date(now);
  const today = a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  return today ? timeOnly(until) : dateTime(until, now);
}

// Tomorrow at 09:00 local time, as the picker's first value.
export function tomorrowNine(now: number = Date.now()): number {
  const d = new Date(now);
  d.setDate(d.getDate() + 1);
  d.setHours(9, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

export interface SnoozeMenuHandle {
  open: () => void;
}

interface Props {
  snoozedUntil: number | null; // the earliest snooze of the targets, when all are snoozed into the future
  disabled?: boolean;
  tool?: boolean; // the icon form of the mail toolbar
  keyHint?: string;
  onChoose: (until: number) => void;
  onUnsnooze: () => void;
}

export const SnoozeMenu = forwardRef<SnoozeMenuHandle, Props>(function SnoozeMenu({ snoozedUntil, disabled, tool, keyHint, onChoose, onUnsnooze }, ref) {
  const [open, setOpen] = useState(false);
  const [options, setOptions] = useState<SnoozeOption[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [field, setField] = useState(() => toLocalField(tomorrowNine()));
  const box = useRef<HTMLDivElement>(null);
  useImperativeHandle(ref, () => ({ open: () => !disabled && setOpen(true) }), [disabled]);

  useEffect(() => {
    if (!open) return;
    setError(null);
    setField(toLocalField(tomorrowNine()));
    snooze.options().then(
      (o: SnoozeOption[]) => setOptions(Array.isArray(o) ? o : []),
      (e: unknown) => setError(errorText(e)),
    );
    const close = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener('mousedown', close);
    window.addEventListener('keydown', esc, true);
    return () => {
      document.removeEventListener('mousedown', close);
      window.removeEventListener('keydown', esc, true);
    };
  }, [open]);

  // The first entry takes the focus once the entries are there (on the first opening they come
  // with the answer), unless the user has already moved into the menu.
  useEffect(() => {
    if (!open || !options) return;
    const t = window.setTimeout(() => {
      if (box.current?.contains(document.activeElement) && document.activeElement !== box.current.querySelector('[aria-haspopup]')) return;
      box.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
    }, 0);
    return () => window.clearTimeout(t);
  }, [open, options]);

  const picked = fromLocalField(field);
  const future = picked !== undefined && picked * 1000 > Date.now();
  const choose = (until: number) => {
    setOpen(false);
    onChoose(until);
  };
  const snoozed = snoozedUntil !== null && snoozedUntil * 1000 > Date.now();
  const label = translate('shell.snooze');
  return (
    <div className="menuwrap snooze" ref={box}>
      <button
        type="button"
        className={tool ? (snoozed ? 'icon-btn on' : 'icon-btn') : 'secondary'}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={tool ? `${label}${keyHint ? ` (${keyHint})` : ''}` : undefined}
        title={translate('shell.snoozeTitle')}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="calendar" />
        {!tool && <span>{label}</span>}
        {tool && keyHint && <kbd>{keyHint}</kbd>}
      </button>
      {open && (
        <div className="menu" role="menu" aria-label={label}>
          {error && <div className="err">{error}</div>}
          {!options && !error && <div className="menu-note">{translate('common.loading')}</div>}
          {options?.map((o) => (
            <button key={o.preset} type="button" role="menuitem" className="menu-item" onClick={() => choose(o.until)}>
              <span>{translate(kPresetLabels[o.preset] ?? 'shell.snooze')}</span>
              <span className="menu-side">{presetTime(o.until)}</span>
            </button>
          ))}
          <div className="menu-sep" />
          <label className="menu-field">
            <span>{translate('shell.snoozePick')}</span>
            <input
              type="datetime-local"
              value={field}
              onChange={(e) => setField(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && future) choose(picked!);
              }}
            />
          </label>
          <button type="button" className="primary" disabled={!future} onClick={() => future && choose(picked!)}>
            {translate('common.ok')}
          </button>
          {snoozed && (
            <button
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => {
                setOpen(false);
                onUnsnooze();
              }}
            >
              <span>{translate('shell.snoozeCancel')}</span>
              <span className="menu-side">{presetTime(snoozedUntil!)}</span>
            </button>
          )}
        </div>
      )}
    </div>
  );
});
