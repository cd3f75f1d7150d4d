// The folder drop-down: folders of the given accounts in tree order, indented by level, one
// option group per account when there are several.
import { translate } from '../../i18n';
import { buildFolderTree, flattenFolderTree, folderDisplayName, type AccountInfo } from './tree';

export interface FolderPickerProps {
  accounts: AccountInfo[];
  value: number | null;
  onChange: (id: number | null) => void;
  emptyLabel?: string;
  exclude?: number[];
  selectableOnly?: boolean;
  label?: string;
  title?: string;
  disabled?: boolean;
  className?: string;
}

export interface PickerOption {
  id: number;
  text: string;
  full: string;
  disabled: boolean;
}

const kIndent = '\u00a0\u00a0\u00a0';

// The options of one account, in tree order.
export function pickerOptions(account: AccountInfo, exclude: number[] = [], selectableOnly = true): PickerOption[] {
  const ex = new Set(exclude);
  return flattenFolderTree(buildFolderTree(account.folders)).map((n) => ({
    id: n.folder.id,
    text: kIndent.repeat(n.level) + folderDisplayName(n.folder),
    full: n.folder.name,
    disabled: ex.has(n.folder.id) || (selectableOnly && !n.folder.selectable),
  }));
}

export function FolderPicker({ accounts, value, onChange, emptyLabel, exclude = [], selectableOnly = true, label, title, disabled, className }: FolderPickerProps) {
  const chosen = accounts.flatMap((a) => a.folders).find((f) => f.id === value);
  const render = (a: AccountInfo) =>
    pickerOptions(a, exclude, selectableOnly).map((o) => (
      <option key={o.id} value={o.id} disabled={o.disabled} title={o.full}>
        {o.text}
      </option>
    ));
  return (
    <select
      className={className ?? 'folder-picker'}
      aria-label={label}
      title={chosen?.name ?? title}
      disabled={disabled}
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value === '' ? null : Number(e.target.value))}
    >
      {emptyLabel !== undefined ? <option value="">{emptyLabel}</option> : <option value="" disabled>{translate('sidebar.chooseFolder')}</option>}
      {accounts.length > 1
        ? accounts.map((a) => (
            <optgroup key={a.id} label={a.email}>
              {render(a)}
            </optgroup>
          ))
        : accounts.map(render)}
    </select>
  );
}
