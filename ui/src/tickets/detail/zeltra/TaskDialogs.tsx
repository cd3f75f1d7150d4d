// The forms of the Zeltra task dialogs that work on a linked task or link one: link, comment,
// edit and finish. Each gets what its first load read; a failed action keeps the edits and shows
// its text under the form.
import { useRef, useState, type ReactNode } from 'react';
import { connectors } from '../../../api';
import { errorText } from '../../../api/errorText';
import { translate } from '../../../i18n';
import { appendLine, filterTasks, fromField, taskChanges, taskLine, toField, workTimeValid, type OpenTask, type TaskData, type TaskEdit } from './model';

interface DialogProps<T> {
  ticketId: number;
  connectorId: number;
  data: T;
  onDone: () => void;
  onClose: () => void;
}

// Runs one action of a dialog: busy while it runs, its failure text under the form.
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (fn: () => Promise<unknown>, failKey: string, after?: (v: unknown) => void) => {
    setBusy(true);
    setError(null);
    try {
      const v = await fn();
      setBusy(false);
      after?.(v);
    } catch (e) {
      setBusy(false);
      setError(translate(failKey, { error: errorText(e) }));
    }
  };
  return { busy, error, run, setError };
}

function Buttons({ children, onClose, error }: { children: ReactNode; onClose: () => void; error: string | null }) {
  return (
    <>
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      <div className="zeltra-actions">
        {children}
        <button type="button" onClick={onClose}>
          {translate('common.cancel')}
        </button>
      </div>
    </>
  );
}

function Blocked({ missing, text }: { missing: string[]; text: string }) {
  if (!missing.length) return null;
  return (
    <div className="err" role="alert" title={missing.join(', ')}>
      {text}
    </div>
  );
}

export function ZeltraTaskLink({ ticketId, connectorId, data, onDone, onClose }: DialogProps<OpenTask[]>) {
  const tasks = Array.isArray(data) ? data : [];
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState<string>(tasks[0] && tasks[0].score !== null && tasks[0].score !== undefined ? tasks[0].task.number : '');
  const a = useAction();
  const shown = filterTasks(tasks, query);
  return (
    <form className="zeltra-form" onSubmit={(e) => e.preventDefault()}>
      <h4>{translate('settings.zeltraLinkTitle')}</h4>
      <p className="hint">{translate('settings.zeltraLinkIntro')}</p>
      {tasks.length === 0 ? (
        <p className="hint">{translate('settings.zeltraNoOpenTasks')}</p>
      ) : (
        <>
          <input type="search" aria-label={translate('settings.zeltraLinkSearch')} placeholder={translate('settings.zeltraLinkSearch')} value={query} onChange={(e) => setQuery(e.target.value)} />
          <select aria-label={translate('settings.zeltraLinkTitle')} size={Math.min(8, Math.max(3, shown.length))} value={picked} onChange={(e) => setPicked(e.target.value)}>
            {shown.map((t) => (
              <option key={t.task.number} value={t.task.number}>
                {taskLine(t)}
              </option>
            ))}
          </select>
        </>
      )}
      <Buttons onClose={onClose} error={a.error}>
        <button type="button" className="primary" disabled={a.busy || !picked} onClick={() => void a.run(() => connectors.zeltraLinkTask(ticketId, connectorId, picked), 'settings.zeltraLinkFailed', onDone)}>
          {translate('settings.zeltraLink')}
        </button>
      </Buttons>
    </form>
  );
}

// The text selected in the page outside the text fields, else in a message frame.
function selectedText(): string {
  const active = document.activeElement;
  const inField = active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement;
  const own = inField ? '' : (window.getSelection()?.toString() ?? '');
  if (own.trim()) return own;
  for (const f of Array.from(document.querySelectorAll('iframe'))) {
    try {
      const t = f.contentWindow?.getSelection()?.toString() ?? '';
      if (t.trim()) return t;
    } catch {
      // A frame of another origin keeps its selection to itself.
    }
  }
  return '';
}

export function ZeltraTaskComment({ ticketId, connectorId, data, onDone, onClose }: DialogProps<TaskData>) {
  const [text, setText] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const a = useAction();
  const blocked = (data.missing ?? []).length > 0;
  return (
    <form className="zeltra-form" onSubmit={(e) => e.preventDefault()}>
      <h4>{translate('settings.zeltraCommentTitle', { number: data.number })}</h4>
      <Blocked missing={data.missing ?? []} text={translate('settings.zeltraCommentBlocked')} />
      <label className="zeltra-field">
        <span>{translate('settings.zeltraCommentCurrent')}</span>
        <textarea className="zeltra-current" readOnly value={data.comment} />
      </label>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraCommentNew')}</span>
        <textarea rows={4} autoFocus disabled={blocked} value={text} onChange={(e) => setText(e.target.value)} />
      </label>
      <p className="hint">{translate('settings.zeltraCommentHint')}</p>
      <button
        type="button"
        disabled={blocked}
        title={translate('settings.zeltraCommentSelectionTitle')}
        data-action="insert-selection"
        // Keeps the focus where it is, so the page's selection survives the press.
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          const s = selectedText();
          setNote(s.trim() ? null : translate('settings.zeltraCommentNoSelection'));
          if (s.trim()) setText((t) => appendLine(t, s));
        }}
      >
        {translate('settings.zeltraCommentSelection')}
      </button>
      {note && <p className="hint">{note}</p>}
      <Buttons onClose={onClose} error={a.error}>
        <button type="button" className="primary" disabled={blocked || a.busy || !text.trim()} onClick={() => void a.run(() => connectors.zeltraTaskUpdate(ticketId, connectorId, { commentAdd: text }), 'settings.zeltraCommentFailed', onDone)}>
          {translate('settings.zeltraCommentAdd')}
        </button>
      </Buttons>
    </form>
  );
}

const typeLabel = (code: string) => (code === 'SER' ? translate('settings.zeltraTypeService') : code === 'ULE' ? translate('settings.zeltraTypeImprovement') : code === 'BLA' ? translate('settings.zeltraTypeBug') : code);

export function ZeltraTaskEdit({ ticketId, connectorId, data, onDone, onClose }: DialogProps<TaskData>) {
  const start = useRef<TaskEdit>({ subject: data.subject, due: data.due, taskType: data.taskType, urgent: data.urgent, body: data.body, comment: data.comment });
  const [f, setF] = useState<TaskEdit>(start.current);
  const a = useAction();
  const blocked = (data.missing ?? []).length > 0;
  const changes = taskChanges(start.current, f);
  const set = (p: Partial<TaskEdit>) => setF((x) => ({ ...x, ...p }));
  const codes = [...new Set([...(data.types ?? []).map(([c]) => c), data.taskType].filter(Boolean))];
  return (
    <form className="zeltra-form" onSubmit={(e) => e.preventDefault()}>
      <h4>{translate('settings.zeltraEditTitle', { number: data.number })}</h4>
      <Blocked missing={data.missing ?? []} text={translate('settings.zeltraEditBlocked')} />
      <fieldset disabled={blocked}>
        <label className="setswitch">
          <input type="checkbox" role="switch" checked={f.urgent} onChange={(e) => set({ urgent: e.target.checked })} />
          <span>{translate('settings.zeltraUrgent')}</span>
        </label>
        <label className="zeltra-field">
          <span>{translate('settings.zeltraSubject')}</span>
          <input type="text" value={f.subject} onChange={(e) => set({ subject: e.target.value })} />
        </label>
        <label className="zeltra-field">
          <span>{translate('settings.zeltraTaskType')}</span>
          <select value={f.taskType} onChange={(e) => set({ taskType: e.target.value })}>
            {codes.map((c) => (
              <option key={c} value={c}>
                {typeLabel(c)}
              </option>
            ))}
          </select>
        </label>
        <label className="zeltra-field">
          <span>{translate('settings.zeltraDue')}</span>
          <input type="datetime-local" value={toField(f.due, false)} onChange={(e) => set({ due: fromField(e.target.value, false) })} />
        </label>
        <label className="zeltra-field">
          <span>{translate('settings.zeltraBody')}</span>
          <textarea rows={6} value={f.body} onChange={(e) => set({ body: e.target.value })} />
        </label>
        <p className="hint">{translate('settings.zeltraEditBodyHint')}</p>
        <label className="zeltra-field">
          <span>{translate('settings.zeltraComment')}</span>
          <textarea rows={3} value={f.comment} onChange={(e) => set({ comment: e.target.value })} />
        </label>
        <p className="hint">{translate('settings.zeltraEditCommentHint')}</p>
      </fieldset>
      <Buttons onClose={onClose} error={a.error}>
        <button type="button" className="primary" disabled={blocked || a.busy || Object.keys(changes).length === 0 || !f.subject.trim()} onClick={() => void a.run(() => connectors.zeltraTaskUpdate(ticketId, connectorId, changes), 'settings.zeltraUpdateFailed', onDone)}>
          {translate('settings.zeltraSaveChanges')}
        </button>
      </Buttons>
    </form>
  );
}

export interface FinishData {
  number: string;
  form: { started: string; finished: string; workTime: string; comment: string };
}

export function ZeltraTaskFinish({ ticketId, connectorId, data, onDone, onClose }: DialogProps<FinishData>) {
  const [f, setF] = useState(data.form);
  const [hint, setHint] = useState(translate('settings.zeltraWorkTimeHint'));
  const a = useAction();
  const set = (p: Partial<FinishData['form']>) => setF((x) => ({ ...x, ...p }));
  const recompute = () =>
    void a.run(
      () => connectors.zeltraWorkTime(connectorId, f.started, f.finished),
      'settings.zeltraRecomputeFailed',
      (v) => {
        set({ workTime: String(v) });
        setHint(translate('settings.zeltraRecomputed'));
      },
    );
  return (
    <form className="zeltra-form" onSubmit={(e) => e.preventDefault()}>
      <h4>{translate('settings.zeltraFinishTitle', { number: data.number })}</h4>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraStarted')}</span>
        <input type="datetime-local" step={1} value={toField(f.started, true)} onChange={(e) => set({ started: fromField(e.target.value, true) })} />
      </label>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraFinished')}</span>
        <input type="datetime-local" step={1} value={toField(f.finished, true)} onChange={(e) => set({ finished: fromField(e.target.value, true) })} />
      </label>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraWorkTime')}</span>
        <input type="text" data-field="work-time" value={f.workTime} onChange={(e) => set({ workTime: e.target.value })} />
      </label>
      <button type="button" data-action="recompute" disabled={a.busy} onClick={recompute}>
        {translate('settings.zeltraRecompute')}
      </button>
      <p className="hint">{hint}</p>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraComment')}</span>
        <textarea rows={3} value={f.comment} onChange={(e) => set({ comment: e.target.value })} />
      </label>
      <p className="hint">{translate('settings.zeltraStaysOpen')}</p>
      <Buttons onClose={onClose} error={a.error}>
        <button type="button" className="primary" data-action="finish" disabled={a.busy || !workTimeValid(f.workTime)} onClick={() => void a.run(() => connectors.zeltraFinish(ticketId, connectorId, { ...f, workTime: f.workTime.trim() }), 'settings.zeltraFinishFailed', onDone)}>
          {a.busy ? translate('settings.zeltraFinishing') : translate('settings.zeltraFinish')}
        </button>
      </Buttons>
    </form>
  );
}
