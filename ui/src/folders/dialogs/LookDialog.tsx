// The icon and colour of a folder on this computer: two radio grids, a preview, and the way
// back to the default look.
import { useRef, useState, type KeyboardEvent } from 'react';
import { folderLook as lookApi } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { FolderIcon, folderDisplayName, kLookColors, kLookIcons } from '../core';
import { ModalDialog } from '../../shell/ModalDialog';
import './dialogs.css';
import { gridMove } from './grid';

interface F {
  id: number;
  name: string;
  delimiter: string | null;
  role: string | null;
  icon?: string | null;
  color?: string | null;
}

const icons = ['', ...kLookIcons] as string[];
const colors = ['', ...kLookColors] as string[];
const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function LookDialog({ folder, onClose, reloadAccounts }: { folder: F; onClose: () => void; reloadAccounts: () => void }) {
  const storedIcon = folder.icon && icons.includes(folder.icon) ? folder.icon : '';
  const storedColor = folder.color && colors.includes(folder.color) ? folder.color : '';
  const [icon, setIcon] = useState(storedIcon);
  const [color, setColor] = useState(storedColor);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = folderDisplayName(folder);

  const save = async (i: string, c: string) => {
    setBusy(true);
    setError(null);
    try {
      await lookApi.set(folder.id, i, c);
      reloadAccounts();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      title={translate('sidebar.lookTitle', { name })}
      onClose={onClose}
      busy={busy}
      error={error}
      footer={
        <>
          {(folder.icon || folder.color) && (
            <button type="button" className="secondary" disabled={busy} onClick={() => void save('', '')}>
              {translate('sidebar.lookReset')}
            </button>
          )}
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy || (icon === storedIcon && color === storedColor)} onClick={() => void save(icon, color)}>
            {translate('common.save')}
          </button>
        </>
      }
    >
      <div className="look-preview">
        <FolderIcon folder={{ role: folder.role, icon, color }} />
        <span>{name}</span>
      </div>
      <div>{translate('sidebar.lookIcon')}</div>
      <RadioGrid
        label={translate('sidebar.lookIcon')}
        values={icons}
        value={icon}
        onChange={setIcon}
        labelOf={(v) => (v ? translate(`sidebar.icon${cap(v)}`) : translate('sidebar.lookDefault'))}
        render={(v) => <FolderIcon folder={{ role: v ? null : folder.role, icon: v, color: null }} />}
      />
      <div>{translate('sidebar.lookColor')}</div>
      <RadioGrid
        label={translate('sidebar.lookColor')}
        values={colors}
        value={color}
        onChange={setColor}
        labelOf={(v) => (v ? translate(`sidebar.color${cap(v)}`) : translate('sidebar.lookDefault'))}
        render={(v) => <span className={v ? 'look-dot' : 'look-dot none'} data-fc={v || undefined} />}
      />
      <p className="hint">{translate('sidebar.lookHint')}</p>
    </ModalDialog>
  );
}

function RadioGrid({ label, values, value, onChange, labelOf, render }: { label: string; values: string[]; value: string; onChange: (v: string) => void; labelOf: (v: string) => string; render: (v: string) => React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const onKey = (e: KeyboardEvent) => {
    const at = values.indexOf(value);
    const next = gridMove(at < 0 ? 0 : at, values.length, e.key);
    if (next === at && !['Home', 'End'].includes(e.key)) return;
    e.preventDefault();
    onChange(values[next]);
    ref.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };
  return (
    <div className="look-grid" role="radiogroup" aria-label={label} ref={ref} onKeyDown={onKey}>
      {values.map((v) => (
        <button key={v || 'default'} type="button" role="radio" className="look-cell" aria-checked={v === value} tabIndex={v === value ? 0 : -1} aria-label={labelOf(v)} title={labelOf(v)} onClick={() => onChange(v)}>
          {render(v)}
        </button>
      ))}
    </div>
  );
}
