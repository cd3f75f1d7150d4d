// The history controls: the progress block with Stop, "Load All" for a folder or a whole
// account with its estimate first, and the result of the last request.
import { useState } from 'react';
import { mailOps } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { progressShare, progressText, type ProgressItem } from '../../sidebar/progress';
import { useFolderProgress } from '../../sidebar/progressStore';
import { estimateText, loadSummary } from './table';
import './table.css';

export function ProgressBlock({ item, onStopped }: { item: ProgressItem; onStopped?: () => void }) {
  const share = progressShare(item);
  const stop = async () => {
    try {
      if (item.phase === 'body') await mailOps.bodiesSetPaused(true);
      else if (item.accountId && item.queueLen > 1) await mailOps.accountLoadAllCancel(item.accountId);
      else await mailOps.folderLoadOlderCancel(item.folderId);
    } finally {
      onStopped?.();
    }
  };
  return (
    <div className="hist-progress">
      <div
        className={share === null ? 'hist-track sliding' : 'hist-track'}
        role="progressbar"
        aria-valuenow={share === null ? undefined : Math.round(share)}
        aria-label={progressText(item)}
        ref={(el) => {
          if (el && share !== null) el.style.setProperty('--pct', `${share}%`);
        }}
      >
        <span />
      </div>
      <span className="hist-text">{progressText(item)}</span>{' '}
      <button type="button" className="link" onClick={() => void stop()}>
        {translate('sidebar.stop')}
      </button>
      {item.auto && item.phase !== 'body' && <p className="hint">{translate('sidebar.stopAutoNote')}</p>}
      {item.phase === 'body' && <p className="hint">{translate('sidebar.bodySearchNote')}</p>}
    </div>
  );
}

interface LoadAllProps {
  // A folder, or an account's watched folders that are not off.
  target: { kind: 'folder'; id: number } | { kind: 'account'; id: number; folderIds: number[] };
  label?: string;
  reload?: () => void;
}

export function LoadAll({ target, label, reload }: LoadAllProps) {
  const progress = useFolderProgress();
  const [estimate, setEstimate] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const key = target.kind === 'folder' ? `f:${target.id}` : `a:${target.id}`;
  const ids = target.kind === 'folder' ? [target.id] : target.folderIds;
  const running = [...progress.running.values()].find((p) => ids.includes(p.folderId));
  const requesting = progress.requests.has(key);
  const outcome = progress.results.get(key);

  const start = () => {
    setEstimate(null);
    void progress.request(key, () => (target.kind === 'folder' ? mailOps.folderLoadAll(target.id) : mailOps.accountLoadAll(target.id))).then(() => reload?.());
  };
  const ask = async () => {
    setError(null);
    try {
      const e = (await mailOps.historyEstimate(ids)) as { remaining: number; bodiesFit: number; folders?: number };
      setEstimate(estimateText(e, target.kind === 'account'));
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <span className="hist-loadall">
      {running && <ProgressBlock item={running} onStopped={reload} />}
      {!running && !requesting && !estimate && (
        <button
          type="button"
          className="link"
          disabled={target.kind === 'account' && !ids.length}
          title={translate('sidebar.loadAllTitle')}
          onClick={() => void ask()}
        >
          {label ?? translate(target.kind === 'folder' ? 'sidebar.loadAll' : 'sidebar.loadAccountAll')}
        </button>
      )}
      {estimate && (
        <span role="group" aria-label={translate('sidebar.confirmation')} className="hist-confirm">
          {estimate}{' '}
          <button type="button" className="secondary" onClick={start}>
            {translate('sidebar.load')}
          </button>{' '}
          <button type="button" className="secondary" onClick={() => setEstimate(null)}>
            {translate('common.cancel')}
          </button>
        </span>
      )}
      {error && <span className="err">{error}</span>}
      {!requesting && outcome?.error && (
        <span className="err">
          {translate('sidebar.loadFailed', { error: outcome.error })}{' '}
          <button type="button" className="secondary" onClick={start}>
            {translate('common.retry')}
          </button>
        </span>
      )}
      {!requesting && outcome?.result && (
        <span className="hist-result" role="status">
          {loadSummary(outcome.result)}
          {outcome.result.error && (
            <>
              {' '}
              {translate('sidebar.loadStopped', { error: outcome.result.error })}{' '}
              <button type="button" className="link" onClick={start}>
                {translate('sidebar.resume')}
              </button>
            </>
          )}
        </span>
      )}
    </span>
  );
}
