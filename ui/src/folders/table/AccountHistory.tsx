// The account's whole-mail controls for the settings page: the automatic-history switch with its
// first-time card and status line, the account's "Load All", and the background-bodies line.
import { core, mailOps } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { translate, translatePlural } from '../../i18n';
import { useFolderProgress } from '../../sidebar/progressStore';
import type { SideAccount } from '../../sidebar/types';
import { isWatched } from '../../sidebar/types';
import { useState } from 'react';
import { LoadAll } from './HistoryControls';

const kPollMs = 5000;

export function AccountHistory({ account, reloadAccounts }: { account: SideAccount; reloadAccounts: () => void }) {
  const progress = useFolderProgress();
  const bodies = useDataLoader(() => mailOps.bodiesStatus() as Promise<{ pending: number; paused: boolean }>, [], { pollMs: kPollMs });
  const notes = useDataLoader(() => mailOps.autoHistoryNotes() as Promise<[number, string][]>, [], { pollMs: kPollMs });
  const [error, setError] = useState<string | null>(null);
  const folders = account.folders as (SideAccount['folders'][number] & { mode?: string; historyComplete?: boolean })[];
  const loadable = folders.filter((f) => isWatched(f) && f.mode !== 'off').map((f) => f.id);
  const running = [...progress.running.values()];
  const bodyRunning = running.some((p) => p.phase === 'body');
  const autoRunning = running.some((p) => p.accountId === account.id && p.auto);
  const showCard = account.autoHistory && !account.historyNoteSeen && folders.some((f) => isWatched(f) && f.mode === 'full' && !f.historyComplete);
  const note = (Array.isArray(notes.data) ? notes.data : []).find((n) => Array.isArray(n) && n[0] === account.id)?.[1];
  const update = async (patch: Record<string, unknown>) => {
    setError(null);
    try {
      await core.accountUpdate(account.id, patch);
      reloadAccounts();
      notes.reload();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const b = bodies.data;
  return (
    <div className="acc-history">
      {showCard && (
        <div className="card">
          <p>{translate('sidebar.autoHistoryNote')}</p>
          <button type="button" className="secondary" onClick={() => void update({ historyNoteSeen: true })}>
            {translate('sidebar.gotIt')}
          </button>
        </div>
      )}
      <label>
        <input type="checkbox" role="switch" checked={!!account.autoHistory} onChange={(e) => void update({ autoHistory: e.target.checked, historyNoteSeen: true })} /> {translate('sidebar.autoHistory')}{' '}
        <span className="hint">{translate('sidebar.autoHistoryHint')}</span>
      </label>
      {account.autoHistory && autoRunning && <p className="hint">{translate('sidebar.autoHistoryRunning')}</p>}
      {note && <p className="hint" role="status">{note}</p>}
      <LoadAll target={{ kind: 'account', id: account.id, folderIds: loadable }} reload={reloadAccounts} />
      {b && (b.pending > 0 || bodyRunning) && (
        <p>
          {translatePlural('sidebar.bodiesPending', b.pending)}
          {b.paused ? ` ${translate('sidebar.bodiesPaused')}` : bodyRunning ? ` ${translate('sidebar.bodiesRunning')}` : ''}{' '}
          <button type="button" className="link" onClick={() => void mailOps.bodiesSetPaused(!b.paused).then(bodies.reload, (e: unknown) => setError(errorText(e)))}>
            {translate(b.paused ? 'sidebar.resume' : 'sidebar.pause')}
          </button>{' '}
          <span className="hint">{translate('sidebar.bodySearchOnlyLoaded')}</span>
        </p>
      )}
      {error && <div className="err">{error}</div>}
    </div>
  );
}
