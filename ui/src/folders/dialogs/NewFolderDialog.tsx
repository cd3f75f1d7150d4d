// Creating a folder on the server, at the top level or below a parent, with the name checked
// before anything is sent.
import { useState } from 'react';
import { mailOps } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { folderDisplayName } from '../core';
import { ModalDialog } from '../../shell/ModalDialog';
import { accountDelimiter, kFolderNameMax, newFolderError, newFolderFullName } from './rules';

interface F {
  id: number;
  name: string;
  path: string;
  delimiter: string | null;
  role: string | null;
}

interface Props {
  account: { id: number; email: string; folders: F[] };
  parent: F | null;
  onClose: () => void;
  // After the accounts were reloaded: the created folder's full name.
  onCreated: (fullName: string) => void;
  reloadAccounts: () => void;
}

export function NewFolderDialog({ account, parent, onClose, onCreated, reloadAccounts }: Props) {
  const [name, setName] = useState('');
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const title = parent ? translate('sidebar.newSubfolderTitle', { name: folderDisplayName(parent) }) : translate('sidebar.newFolderTitle', { email: account.email });
  const delimiter = accountDelimiter(account.folders, parent);

  if (!delimiter)
    return (
      <ModalDialog
        title={title}
        onClose={onClose}
        footer={
          <button type="button" className="secondary" onClick={onClose}>
            {translate('common.close')}
          </button>
        }
      >
        <p>{translate('sidebar.newFolderNoHierarchy')}</p>
      </ModalDialog>
    );

  const full = newFolderFullName(name, parent, delimiter);
  const problem = newFolderError(name, full, delimiter, account.folders);
  const submit = async () => {
    setTouched(true);
    if (problem || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await mailOps.folderCreate(account.id, full);
      reloadAccounts();
      onClose();
      onCreated(full);
    } catch (e) {
      setFailure(translate('sidebar.newFolderFailed', { error: errorText(e) }));
      setBusy(false);
    }
  };

  return (
    <ModalDialog
      title={title}
      onClose={onClose}
      busy={busy}
      error={(touched && problem) || failure}
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy} onClick={() => void submit()}>
            {busy ? translate('sidebar.creating') : translate('sidebar.createFolder')}
          </button>
        </>
      }
    >
      <label className="field">
        <span>{translate('sidebar.newFolderName')}</span>
        <input
          data-autofocus=""
          value={name}
          maxLength={kFolderNameMax}
          placeholder={translate('sidebar.newFolderPlaceholder')}
          onChange={(e) => {
            setName(e.target.value);
            setTouched(true);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void submit();
            }
          }}
        />
      </label>
      <p className="hint">
        {parent ? translate('sidebar.newFolderIn', { parent: parent.name }) : translate('sidebar.newFolderTop')}
        {name.trim() && (
          <>
            {' · '}
            {translate('sidebar.fullName')} <b>{full}</b>
          </>
        )}
      </p>
    </ModalDialog>
  );
}
