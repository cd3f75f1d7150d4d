// Drop handling of a folder row: accepts moves, highlights, opens a collapsed node after 700 ms,
// and runs the move with its toasts.
import { useRef, useState, type DragEvent } from 'react';
import { mailOps, moveUndo } from '../api';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';
import { showToast } from '../shell/toasts';
import { dragCarriesMove, moveReport, parseMovePayload, runMove, undoMove, type MoveApi } from './dropMove';

export const moveApi: MoveApi = {
  moveMessages: (ids, folderId) => mailOps.messagesMove(ids, folderId),
  moveTickets: (ids, folderId) => mailOps.ticketsMove(ids, folderId),
  moveBack: (ids, folderId) => moveUndo.messagesMoveBack(ids, folderId),
};

const kExpandHoverMs = 700;

// Moves a drop's payload into the folder and tells the user; `after` reloads what shows it.
export async function dropInto(data: DataTransfer, folderId: number, name: string, notify: (t: string) => void, after: () => void): Promise<void> {
  const payload = parseMovePayload(data);
  if (!payload) return;
  try {
    const outcome = await runMove(moveApi, payload, folderId);
    const report = moveReport(outcome, name);
    if (report.toast) notify(report.toast);
    if (report.undoToast) {
      const undo = report.undoToast.undo;
      showToast({ text: report.undoToast.text, icon: 'folderMove', undo: () => undoMove(moveApi, undo) });
    }
  } catch (e) {
    notify(translate('sidebar.moveFailed', { name, error: errorText(e) }));
  } finally {
    after();
  }
}

export function useFolderDrop(opts: { accepts: boolean; onDrop: (data: DataTransfer) => void; onHoverOpen?: () => void; onRefuse?: () => void }) {
  const [over, setOver] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  return {
    over,
    handlers: {
      onDragEnter: (e: DragEvent) => {
        if (!dragCarriesMove(e.dataTransfer.types)) return;
        if (!opts.accepts) {
          opts.onRefuse?.();
          return;
        }
        e.preventDefault();
        setOver(true);
        if (opts.onHoverOpen && !timer.current) timer.current = setTimeout(() => opts.onHoverOpen?.(), kExpandHoverMs);
      },
      onDragOver: (e: DragEvent) => {
        if (!dragCarriesMove(e.dataTransfer.types)) return;
        if (!opts.accepts) {
          e.dataTransfer.dropEffect = 'none';
          return;
        }
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
      },
      onDragLeave: (e: DragEvent) => {
        if ((e.currentTarget as Node).contains(e.relatedTarget as Node)) return;
        setOver(false);
        stop();
      },
      onDrop: (e: DragEvent) => {
        setOver(false);
        stop();
        if (!opts.accepts) return;
        e.preventDefault();
        opts.onDrop(e.dataTransfer);
      },
    },
  };
}
