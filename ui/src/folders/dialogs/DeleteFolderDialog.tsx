// Deleting a folder after the server-side check: what goes with it (messages, subfolders,
// tickets, rules, the closed-tickets setting), an optional move of its messages first, and the
// leaf typed out when anything would be lost.
import { useCallback, useEffect, useState } from 'react';
import { folderDelete } from '../../api';
import { errorText } from '../../api/errorText';
import { translate, translatePlural } from '../../i18n';
import { FolderPicker, folderDisplayName } from '../core';
import { ModalDialog } from '../../shell/ModalDialog';

export interface DeleteCheck {
  name: string;
  leaf: string;
  needsName: boolean;
  messages: number;
  subfolders: number;
  parts: { path: string; name: string; messages: number }[];
  tickets: number;
  ticketMessages: number;
  ticketsEmptied: number;
  rules: { id: number; field: string; pattern: string; moves: boolean }[];
  closeFolder: boolean;
}

interface F {
  id: number;
  name: string;
  path: string;
  delimiter: string | null;
  role: string | null;
  selectable: boolean;
}

interface Props {
  folder: F;
  account: { id: number; email: string; folders: F[] };
  onClose: () => void;
  onDone: (text: string) => void;
  reloadAccounts: () => void;
  ruleFieldLabel?: (field: string) => string;
}

// Whether the dialog's danger button may be pressed.
export function deleteReady(check: DeleteCheck, typed: string, moveFirst: boolean, target: number | null, busy: boolean): boolean {
  if (busy) return false;
  if (check.needsName && typed.trim() !== check.leaf) return false;
  if (moveFirst && target === null) return false;
  return true;
}

// The toast after a successful deletion.
export function deleteDoneText(check: DeleteCheck, result: { moved?: boolean; messages?: number }, targetName: string | null): string {
  const name = check.name;
  const count = result.messages ?? 0;
  if (result.moved && count > 0) return translatePlural('sidebar.deleteDoneMoved', count, { target: targetName ?? '', name });
  if (count > 0) return translatePlural('sidebar.deleteDoneMessages', count, { name });
  return translate('sidebar.deleteDone', { name });
}

export function DeleteFolderDialog({ folder, account, onClose, onDone, reloadAccounts, ruleFieldLabel }: Props) {
  const [check, setCheck] = useState<DeleteCheck | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const [moveFirst, setMoveFirst] = useState(false);
  const [target, setTarget] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const display = folderDisplayName(folder);

  const runCheck = useCallback(() => {
    setCheck(null);
    setCheckError(null);
    folderDelete.check(folder.id).then(
      (c: DeleteCheck) => setCheck(c),
      (e: unknown) => setCheckError(translate('sidebar.deleteCheckFailed', { error: errorText(e) })),
    );
  }, [folder.id]);
  useEffect(runCheck, [runCheck]);

  const below = folder.delimiter ? account.folders.filter((f) => f.path.startsWith(folder.path + folder.delimiter)).map((f) => f.id) : [];
  const title = translate('sidebar.deleteTitle', { name: display });

  if (!check)
    return (
      <ModalDialog
        title={title}
        onClose={onClose}
        error={checkError}
        footer={
          <>
            {checkError && (
              <button type="button" className="secondary" onClick={runCheck}>
                {translate('common.retry')}
              </button>
            )}
            <button type="button" className="secondary" onClick={onClose}>
              {translate('common.close')}
            </button>
          </>
        }
      >
        {!checkError && <p>{translate('sidebar.deleteChecking')}</p>}
      </ModalDialog>
    );

  const ready = deleteReady(check, typed, moveFirst, target, busy);
  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setFailure(null);
    try {
      const result = (await folderDelete.delete(folder.id, check.needsName ? typed.trim() : null, check.messages, moveFirst ? target : null)) as { moved?: boolean; messages?: number };
      reloadAccounts();
      const targetName = account.folders.find((f) => f.id === target)?.name ?? null;
      onClose();
      onDone(deleteDoneText(check, result, targetName));
    } catch (e) {
      // A move may have happened before the failure.
      reloadAccounts();
      setFailure(translate('sidebar.deleteFailed', { error: errorText(e) }));
      setBusy(false);
    }
  };

  const others = check.parts.filter((p) => p.path !== folder.path);
  return (
    <ModalDialog
      title={title}
      onClose={onClose}
      busy={busy}
      error={failure}
      wide
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose} data-autofocus={check.needsName ? undefined : ''}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary danger" disabled={!ready} onClick={() => void submit()}>
            {busy ? translate('sidebar.deleting') : moveFirst ? translate('sidebar.deleteMoveAndDelete') : translate('sidebar.deleteButton')}
          </button>
        </>
      }
    >
      {check.needsName ? (
        <div className="warnbox">
          <p>{check.messages > 0 ? translatePlural('sidebar.deleteFullWarn', check.messages, { name: check.name }) : translate('sidebar.deleteBranchWarn', { name: check.name })}</p>
          {check.subfolders > 0 && (
            <>
              <p>{translatePlural('sidebar.deleteSubfolders', check.subfolders)}</p>
              <ul>
                {others.map((p) => (
                  <li key={p.path}>
                    {p.name} {translatePlural('sidebar.deletePartMessages', p.messages)}
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      ) : (
        <p>{translate('sidebar.deleteEmptyAsk', { name: check.name })}</p>
      )}
      {check.tickets > 0 && (
        <p>
          {translatePlural('sidebar.deleteTickets', check.ticketMessages, { tickets: check.tickets })}{' '}
          {moveFirst
            ? translate('sidebar.deleteTicketsKept')
            : check.ticketsEmptied > 0
              ? translatePlural('sidebar.deleteTicketsEmptied', check.ticketsEmptied)
              : translate('sidebar.deleteTicketsStay')}
        </p>
      )}
      {check.rules.length > 0 && (
        <>
          <p>{translatePlural('sidebar.deleteRules', check.rules.length)}</p>
          <ul>
            {check.rules.map((r) => (
              <li key={r.id}>
                {ruleFieldLabel?.(r.field) ?? r.field}: <b>{r.pattern}</b> ({translate(r.moves ? 'sidebar.deleteRuleMoves' : 'sidebar.deleteRuleWatches')})
              </li>
            ))}
          </ul>
        </>
      )}
      {check.closeFolder && <p>{translate('sidebar.deleteCloseFolder')}</p>}
      {check.messages > 0 && (
        <label className="field-row">
          <input type="checkbox" checked={moveFirst} disabled={busy} onChange={(e) => setMoveFirst(e.target.checked)} /> {translatePlural('sidebar.deleteMoveFirst', check.messages)}
        </label>
      )}
      {moveFirst && (
        <label className="field">
          <span>{translate('sidebar.deleteMoveTarget')}</span>
          <FolderPicker accounts={[account]} value={target} onChange={setTarget} exclude={[folder.id, ...below]} label={translate('sidebar.deleteMoveTarget')} />
        </label>
      )}
      {check.needsName && (
        <label className="field">
          <span>{translate('sidebar.deleteTypeName', { leaf: check.leaf })}</span>
          <input data-autofocus="" value={typed} disabled={busy} onChange={(e) => setTyped(e.target.value)} autoComplete="off" spellCheck={false} />
          <span className="hint">{translate(moveFirst ? 'sidebar.deleteTypeNameMoveHint' : 'sidebar.deleteTypeNameHint')}</span>
        </label>
      )}
    </ModalDialog>
  );
}
