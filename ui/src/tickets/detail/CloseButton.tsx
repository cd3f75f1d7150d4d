// The close split button: the main part closes with the account's own mail action (after the
// permanent-deletion question where it applies); the caret's menu closes with a chosen action.
import { useEffect, useRef, useState } from 'react';
import { translate } from '../../i18n';
import { closeTitle } from './logic';

export interface CloseAccountInfo {
  email: string;
  onClose?: string | null;
  onCloseFolderId?: number | null;
  deleteMode?: string | null;
  keepLocalCopy?: boolean | null;
}

export function CloseButton({ account, folderName, onClose }: { account: CloseAccountInfo | null; folderName: string | null; onClose: (action: string | null) => void }) {
  const [open, setOpen] = useState(false);
  const [warn, setWarn] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const def = account?.onClose ?? 'nothing';
  const permanent = account?.deleteMode === 'permanent';

  useEffect(() => {
    if (!open) return;
    setWarn(false);
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('keydown', esc, true);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', esc, true);
    };
  }, [open]);

  const mark = (action: string) => (action === def ? translate('tickets.defaultMark') : '');
  const choose = (action: string) => {
    setOpen(false);
    onClose(action);
  };

  return (
    <div className="menuwrap split" ref={box}>
      <button type="button" className="primary" data-close-ticket title={closeTitle(def)} onClick={() => onClose(null)}>
        {translate('tickets.closeBtn')}
      </button>
      <button type="button" className="primary caret" aria-label={translate('tickets.closeMenuAria')} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        ▾
      </button>
      {open && (
        <div className="menu" role="menu">
          <div className="menu-head">{translate('tickets.closeMenuHead')}</div>
          <button type="button" role="menuitem" onClick={() => choose('nothing')}>
            {translate('tickets.closeLeave')}
            {mark('nothing')}
          </button>
          {account?.onCloseFolderId && folderName ? (
            <button type="button" role="menuitem" onClick={() => choose('move')}>
              {translate('tickets.closeMoveTo', { folder: folderName })}
              {mark('move')}
            </button>
          ) : (
            <button type="button" role="menuitem" disabled title={translate('tickets.closeNoFolderTitle')}>
              {translate('tickets.closeMoveNoFolder')}
            </button>
          )}
          {!permanent ? (
            <button type="button" role="menuitem" onClick={() => choose('delete')}>
              {translate('tickets.closeDeleteTrash')}
              {mark('delete')}
            </button>
          ) : warn ? (
            <div className="menu-warn" role="alert">
              <p>
                {translate('tickets.closeDeleteWarn')} {translate(account?.keepLocalCopy ? 'tickets.closeKeepCopy' : 'tickets.closeNoCopy')}
              </p>
              <button type="button" className="danger" onClick={() => choose('delete')}>
                {translate('tickets.deletePermanently')}
              </button>
              <button type="button" onClick={() => setWarn(false)}>
                {translate('common.cancel')}
              </button>
            </div>
          ) : (
            <button type="button" role="menuitem" onClick={() => setWarn(true)}>
              {translate('tickets.closeDeletePermanent')}
              {mark('delete')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
