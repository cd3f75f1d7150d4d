// The bar shown while rows are selected, the moving bar, the report and the AI status box.
import { useEffect, useState, type ReactNode } from 'react';
import { mailOps, onEvent } from '../api';
import { holdSubscription } from '../api/subscribe';
import { translate } from '../i18n';
import { FolderPicker, type AccountInfo } from '../folders/core';
import type { BulkReport, MoveProgress } from './bulk';

interface BulkBarProps {
  count: number;
  total: number;
  busy: string | null;
  onSelectAll: () => void;
  onSelectAllMatching?: () => void;
  onDeselect: () => void;
  moveAccounts: AccountInfo[];
  moveExclude?: number[];
  onMove: (folderId: number) => void;
  onPriority: (priority: number) => void;
  onStatus: (status: string) => void;
  onAi: () => void;
  onClose: () => void;
  children?: ReactNode;
}

const kLevels = ['shell.levelCritical', 'shell.levelHigh', 'shell.levelNormal', 'shell.levelLow', 'shell.levelNone'];
const kStatuses: [string, string][] = [
  ['new', 'shell.statusNew'],
  ['open', 'shell.statusOpen'],
  ['waiting', 'shell.statusWaiting'],
];

export function BulkBar(p: BulkBarProps) {
  const off = !!p.busy;
  return (
    <div className="bulkbar" role="toolbar" aria-label={translate('tickets.bulkToolbar')}>
      <strong>{translate('tickets.selectedCount', { count: p.count })}</strong>
      {p.count < p.total && (
        <button type="button" className="link" disabled={off} onClick={p.onSelectAll}>
          {translate('tickets.selectAllN', { total: p.total })}
        </button>
      )}
      {p.onSelectAllMatching && (
        <button type="button" className="link" disabled={off} onClick={p.onSelectAllMatching}>
          {translate('mail.selectAllMatching')}
        </button>
      )}
      <button type="button" className="link" disabled={off} onClick={p.onDeselect}>
        {translate('tickets.deselect')}
      </button>
      <FolderPicker
        accounts={p.moveAccounts}
        value={null}
        exclude={p.moveExclude}
        emptyLabel={translate('tickets.moveTo')}
        label={translate('tickets.moveTo')}
        disabled={off}
        onChange={(id) => id !== null && p.onMove(id)}
      />
      <select aria-label={translate('tickets.priorityPick')} disabled={off} value="" onChange={(e) => e.target.value && p.onPriority(Number(e.target.value))}>
        <option value="">{translate('tickets.priorityPick')}</option>
        {kLevels.map((k, i) => (
          <option key={k} value={i + 1}>
            {i < 4 ? `${i + 1} · ${translate(k)}` : translate(k)}
          </option>
        ))}
      </select>
      <select aria-label={translate('tickets.statusPick')} disabled={off} value="" onChange={(e) => e.target.value && p.onStatus(e.target.value)}>
        <option value="">{translate('tickets.statusPick')}</option>
        {kStatuses.map(([v, k]) => (
          <option key={v} value={v}>
            {translate(k)}
          </option>
        ))}
      </select>
      <button type="button" className="secondary" disabled={off} onClick={p.onAi}>
        {translate('tickets.aiAssess')}
      </button>
      {p.children}
      <button type="button" className="secondary" disabled={off} onClick={p.onClose}>
        {translate('common.close')}
      </button>
      {p.busy && <span className="working">{translate('tickets.working')}</span>}
    </div>
  );
}

export function MoveProgressBar({ progress }: { progress: MoveProgress | null }) {
  const [cancelling, setCancelling] = useState(false);
  useEffect(() => {
    if (!progress) setCancelling(false);
  }, [progress]);
  if (!progress || progress.state === 'done') return null;
  const text = translate(progress.toTrash ? 'tickets.moveDeleting' : 'tickets.moveMoving', { done: progress.done, total: progress.total });
  const fraction = progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0;
  return (
    <div className="moveprogress" role="status">
      <span>
        {text}
        {progress.state === 'waiting' && translate('tickets.moveThrottled')}
        {cancelling && translate('tickets.moveCancelling')}
      </span>
      <progress value={fraction} max={1} />
      <button
        type="button"
        className="link"
        title={translate('tickets.moveStopTitle')}
        disabled={cancelling}
        onClick={() => {
          setCancelling(true);
          mailOps.messagesMoveCancel().catch(() => undefined);
        }}
      >
        {translate('tickets.moveStop')}
      </button>
    </div>
  );
}

export function BulkReportLine({ report, onClose }: { report: BulkReport | null; onClose: () => void }) {
  if (!report) return null;
  return (
    <div className={report.bad ? 'bulkreport bad' : 'bulkreport'} role={report.bad ? 'alert' : 'status'}>
      <span>{report.text}</span>
      {report.action && (
        <button type="button" className="secondary" onClick={report.action.run}>
          {report.action.label}
        </button>
      )}
      <button type="button" className="link" onClick={onClose}>
        {translate('common.close')}
      </button>
      {report.failures.length > 0 && (
        <ul className="faillist">
          {report.failures.map((f, i) => (
            <li key={i}>
              {f.name}: {f.error}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export interface AiQueueStatus {
  queued: number;
  running: number;
  done: number;
  failed: number;
  items?: { ticketId: number; state: string; error?: string | null }[];
}

// The AI status box after an assessment request: it follows "ai-queue" while open.
export function AiStatusBox({ initial, names, onClose }: { initial: AiQueueStatus; names: (ticketId: number) => string; onClose: () => void }) {
  const [status, setStatus] = useState(initial);
  useEffect(() => setStatus(initial), [initial]);
  useEffect(() => holdSubscription(() => onEvent.aiQueue<AiQueueStatus>((p) => p && typeof p === 'object' && setStatus(p))), []);
  const total = status.queued + status.running + status.done + status.failed;
  const done = status.done + status.failed;
  const running = status.queued + status.running > 0;
  const failed = (status.items ?? []).filter((i) => i.state === 'failed');
  return (
    <div className="aistatus" role="status">
      <span>
        {translate(running ? 'tickets.aiProgress' : 'tickets.aiDone', { done, total })}
        {status.failed > 0 && translate('tickets.aiErrors', { count: status.failed })}
      </span>
      <progress value={total ? done / total : 0} max={1} />
      {!running && (
        <button type="button" className="link" onClick={onClose}>
          {translate('common.close')}
        </button>
      )}
      {failed.length > 0 && (
        <ul className="faillist">
          {failed.map((f) => (
            <li key={f.ticketId}>
              {names(f.ticketId)}: {f.error ?? translate('shell.unknownErrorLower')}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
