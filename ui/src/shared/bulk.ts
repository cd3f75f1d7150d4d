// The bulk runner: one bulk action at a time under a label, ending in a report (a counting line
// and the failed items). While it runs it follows "move-progress" for the moving bar. The runner
// itself is plain; the hook below gives it to a view.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onEvent } from '../api';
import { errorText } from '../api/errorText';
import { holdSubscription } from '../api/subscribe';
import { translate } from '../i18n';

export interface BulkFailure {
  name: string;
  error: string;
}

export interface BulkReport {
  text: string;
  failures: BulkFailure[];
  bad: boolean;
  // A button beside the report (for example "Open Ticket" after one ticket was made).
  action?: { label: string; run: () => void };
}

export interface MoveProgress {
  state: string; // "moving", "waiting", "done"
  done: number;
  total: number;
  toTrash?: boolean;
}

// "{action}: {ok} of {total}." or, with failures, the line that also counts them.
export function countLine(action: string, ok: number, total: number): string {
  const failed = total - ok;
  return failed > 0 ? translate('tickets.okSome', { action, ok, total, failed }) : translate('tickets.okAll', { action, ok, total });
}

// A report from per-item results; `null` when nothing failed and `quietOnSuccess` is set.
export function itemReport(action: string, total: number, failures: BulkFailure[], quietOnSuccess = false): BulkReport | null {
  if (!failures.length && quietOnSuccess) return null;
  return { text: countLine(action, total - failures.length, total), failures, bad: failures.length > 0 };
}

// Runs one action; a failure of the whole action becomes the one-line "failed" report.
export async function runBulk(what: string, job: () => Promise<BulkReport | null>): Promise<BulkReport | null> {
  try {
    return await job();
  } catch (e) {
    return {
      text: translate('tickets.bulkFailed', { what }),
      failures: [{ name: translate('tickets.bulkWholeJob'), error: errorText(e) }],
      bad: true,
    };
  }
}

export interface BulkState {
  busy: string | null; // the running action's label
  progress: MoveProgress | null;
  report: BulkReport | null;
}

export function useBulkRunner() {
  const [state, setState] = useState<BulkState>({ busy: null, progress: null, report: null });
  const busyRef = useRef(false);
  useEffect(() => {
    if (!state.busy) return;
    return holdSubscription(() =>
      onEvent.moveProgress<MoveProgress>((p) => {
        if (!p || typeof p !== 'object') return;
        setState((s) => ({ ...s, progress: p.state === 'done' ? null : p }));
      }),
    );
  }, [state.busy]);
  const run = useCallback(async (label: string, job: () => Promise<BulkReport | null>): Promise<boolean> => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setState({ busy: label, progress: null, report: null });
    const report = await runBulk(label, job);
    busyRef.current = false;
    setState({ busy: null, progress: null, report });
    return true;
  }, []);
  const setReport = useCallback((report: BulkReport | null) => setState((s) => ({ ...s, report })), []);
  return { ...state, run, setReport, isBusy: () => busyRef.current };
}
