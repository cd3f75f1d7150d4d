// The send-later menu beside Send: the core's presets, a chosen date and time, and (in the
// composer) the options section. The Scheduled view uses the labelled variant to reschedule.
import { useEffect, useRef, useState } from 'react';
import { scheduled } from '../api';
import { errorText } from '../api/errorText';
import { localeTag, translate } from '../i18n';
import { Icon } from '../shell/Icon';

interface LaterOption {
  preset: string;
  at: number;
}

const kPresetLabel: Record<string, string> = { tomorrowMorning: 'compose.laterTomorrow', tomorrowNoon: 'compose.laterTomorrowNoon', monday: 'compose.laterMonday' };

const pad = (n: number) => String(n).padStart(2, '0');
export const localField = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

// The chosen field's time, or the text that refuses it.
export function checkLaterTime(text: string, now: number): { at: number } | { error: string } {
  if (!text.trim()) return { error: translate('compose.enterDateTime') };
  const at = new Date(text).getTime();
  if (!Number.isFinite(at)) return { error: translate('compose.enterDateTime') };
  if (at - now <= 30_000) return { error: translate('compose.futureOnly') };
  return { at };
}

const atText = (ms: number) => new Date(ms).toLocaleString(localeTag(), { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });

export function SendLaterMenu(p: { disabled?: boolean; onPick: (at: number) => void; label?: string; current?: number | null; receipt?: { on: boolean; toggle: () => void } }) {
  const [open, setOpen] = useState(false);
  const [options, setOptions] = useState<LaterOption[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [custom, setCustom] = useState<string | null>(null);
  const [fieldError, setFieldError] = useState<string | null>(null);
  const box = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    if (!open) return;
    setLoadError(null);
    scheduled
      .options()
      .then((r: LaterOption[]) => setOptions(Array.isArray(r) ? r : []))
      .catch((e: unknown) => setLoadError(errorText(e)));
    const outside = (e: MouseEvent) => box.current && !box.current.contains(e.target as Node) && close();
    const esc = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('keydown', esc, true);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', esc, true);
    };
  }, [open]);

  const close = () => {
    setOpen(false);
    setCustom(null);
    setFieldError(null);
  };
  const pick = (at: number) => {
    close();
    p.onPick(at);
  };
  const confirm = () => {
    const r = checkLaterTime(custom ?? '', Date.now());
    if ('error' in r) setFieldError(r.error);
    else pick(r.at);
  };

  const title = translate('compose.sendLaterTitle');
  return (
    <span className="later-menu" ref={box}>
      <button
        type="button"
        className={p.label ? 'secondary' : 'primary caret'}
        disabled={p.disabled}
        title={title}
        aria-label={p.label ?? translate('compose.sendLater')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => (open ? close() : setOpen(true))}
      >
        {p.label ?? <Icon name="chevronDown" />}
      </button>
      {open && (
        <div className="menu later-list" role="menu">
          {options.map((o) => (
            <button key={o.preset} type="button" role="menuitem" className="menu-item" onClick={() => pick(o.at)}>
              {translate(kPresetLabel[o.preset] ?? 'compose.chooseDateTime')} <span className="menu-sub">{atText(o.at)}</span>
            </button>
          ))}
          {loadError && <div className="err">{loadError}</div>}
          {custom === null ? (
            <button
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => setCustom(localField(p.current && p.current > Date.now() ? p.current : Date.now() + 2 * 3600_000))}
            >
              {translate('compose.chooseDateTime')}
            </button>
          ) : (
            <div className="later-custom">
              <input
                type="datetime-local"
                autoFocus
                aria-label={translate('compose.chooseDateTime')}
                min={localField(Date.now())}
                value={custom}
                onChange={(e) => (setCustom(e.target.value), setFieldError(null))}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    confirm();
                  }
                }}
              />
              <button type="button" className="primary" onClick={confirm}>
                {p.label ? 'OK' : translate('compose.schedule')}
              </button>
              {fieldError && <div className="err" role="alert">{fieldError}</div>}
            </div>
          )}
          {p.receipt && (
            <div className="menu-section" role="group" aria-label={translate('compose.options')}>
              <div className="menu-head">{translate('compose.options')}</div>
              <button type="button" role="menuitemcheckbox" aria-checked={p.receipt.on} className="menu-item" onClick={p.receipt.toggle}>
                {p.receipt.on ? '✓ ' : ''}
                {translate('compose.receipt')}
              </button>
            </div>
          )}
        </div>
      )}
    </span>
  );
}
