// FolderChecklist: several folders of one account chosen at once, in tree order with a filter.
import { useState } from 'react';
import { translate } from '../../i18n';
import { FolderIcon, buildFolderTree, flattenFolderTree, folderBreadcrumbs, folderDisplayName, type FolderInfo } from '../core';
import './dialogs.css';

export function checklistRows<F extends FolderInfo>(folders: F[], filter: string): { folder: F; level: number; crumbs: string }[] {
  const q = filter.trim().toLocaleLowerCase();
  return flattenFolderTree(buildFolderTree(folders))
    .filter((n) => n.folder.selectable && (!q || n.folder.name.toLocaleLowerCase().includes(q)))
    .map((n) => ({ folder: n.folder, level: q ? 0 : n.level, crumbs: q ? folderBreadcrumbs(n.folder) : '' }));
}

export function FolderChecklist({ folders, value, onChange, label }: { folders: FolderInfo[]; value: number[]; onChange: (ids: number[]) => void; label?: string }) {
  const [filter, setFilter] = useState('');
  const rows = checklistRows(folders, filter);
  const chosen = new Set(value);
  return (
    <div className="fcheck" role="group" aria-label={label}>
      <div className="fcheck-tools">
        <input type="search" placeholder={translate('sidebar.filterFolders')} aria-label={translate('sidebar.filterFolders')} value={filter} onChange={(e) => setFilter(e.target.value)} />
        {value.length > 0 && (
          <button type="button" className="link" onClick={() => onChange([])}>
            {translate('sidebar.clearCount', { count: value.length })}
          </button>
        )}
      </div>
      <div className="fcheck-list">
        {rows.length === 0 && <span className="empty-state">{translate('sidebar.noFolders')}</span>}
        {rows.map(({ folder, level, crumbs }) => (
          <label
            key={folder.id}
            className="fcheck-row"
            ref={(el) => {
              if (el) el.style.paddingLeft = `${8 + 16 * level}px`;
            }}
            title={folder.name}
          >
            <input
              type="checkbox"
              checked={chosen.has(folder.id)}
              onChange={(e) => onChange(e.target.checked ? [...value, folder.id] : value.filter((id) => id !== folder.id))}
            />
            <FolderIcon folder={folder} size={16} />
            <span>{folderDisplayName(folder)}</span>
            {crumbs && <span className="fcheck-crumbs">{crumbs}</span>}
          </label>
        ))}
      </div>
    </div>
  );
}
