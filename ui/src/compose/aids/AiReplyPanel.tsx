// AiReplyPanel: the AI reply suggestion of a reply. Each Generate gets a new request id; only the
// answer to the latest id reaches the editor, so a stopped or superseded request never
// overwrites what the user has. The suggestion takes the place of the user's own text (the part
// above the signature) or goes above or below it, as the user chooses.
import type { Editor } from '@tiptap/core';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ai, folderAi, onEvent } from '../../api';
import { emitWindow } from '../../api/windowEvents';
import { errorText } from '../../api/errorText';
import { useSubscription } from '../../api/subscribe';
import { translate } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { isApple } from '../../shell/shortcuts';
import { useAids } from './aidsStore';
import { isCancelledText } from './dictation';
import { DictationControl, type DictationPhase } from './DictationControl';
import { ownRange, putHtml, rangeText } from './editorOps';
import { newRequestId } from './requestId';
import { ReplySources, type ReplySource } from './ReplySources';

export interface AiSetup {
  ready: boolean;
  name?: string | null;
  model?: string | null;
  problem?: string | null;
}

// ai_reply_setup, read once and again whenever the AI settings change.
export function useAiSetup(enabled = true): AiSetup | null {
  const [setup, setSetup] = useState<AiSetup | null>(null);
  const load = useCallback(() => {
    if (!enabled) return;
    ai.replySetup().then(
      (s: AiSetup) => setSetup(s ?? { ready: false }),
      (e: unknown) => setSetup({ ready: false, problem: errorText(e) }),
    );
  }, [enabled]);
  useEffect(load, [load]);
  useSubscription(onEvent.aiSettingsChanged, load, enabled);
  return setup;
}

export function AiButton({ editor, setup, disabled }: { editor: Editor | null; setup: AiSetup | null; disabled: boolean }) {
  const [shared, store] = useAids(editor);
  const title = setup?.ready
    ? translate('compose.aiSuggestModel', { model: setup.model || setup.name || '' })
    : translate('compose.aiSuggestProblem', { problem: setup?.problem || translate('compose.aiNotConfigured') });
  return (
    <button
      type="button"
      className={shared.aiOpen ? 'tool ai-button on' : 'tool ai-button'}
      aria-pressed={shared.aiOpen}
      title={title}
      aria-label={title}
      disabled={disabled || !editor}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => store.set({ aiOpen: !shared.aiOpen, aiFocus: shared.aiFocus + 1 })}
    >
      <Icon name="ai" />
      <span>{translate('compose.aiButton')}</span>
    </button>
  );
}

interface Suggestion {
  html: string;
  sources: ReplySource[];
  offered: number;
}

interface Pending extends Suggestion {
  endKnown: boolean;
}

export interface AiReplyPanelProps {
  editor: Editor;
  setup: AiSetup | null;
  messageId: number;
  mode: 'reply' | 'replyAll';
  signature: string;
  quote: string;
  disabled: boolean;
  onChange: () => void;
}

export function AiReplyPanel(p: AiReplyPanelProps) {
  const [shared, store] = useAids(p.editor);
  const [hint, setHint] = useState('');
  const [running, setRunning] = useState<string | null>(null);
  const [status, setStatus] = useState<{ text: string; bad?: boolean } | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [result, setResult] = useState<Suggestion | null>(null);
  const [dictating, setDictating] = useState(false);
  const [folder, setFolder] = useState<{ sourceName: string; inherited: boolean; text: string } | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const latest = useRef<string | null>(null);
  const props = useRef(p);
  props.current = p;
  const model = p.setup?.model || p.setup?.name || '';

  const stop = useCallback((note: boolean) => {
    const id = latest.current;
    latest.current = null;
    setRunning(null);
    if (!id) return;
    ai.replyCancel(id).catch(() => undefined);
    if (note) setStatus({ text: translate('compose.aiStopped') });
  }, []);

  const close = useCallback(() => {
    stop(false);
    store.set({ aiOpen: false });
    props.current.editor.commands.focus();
  }, [stop, store]);

  // Closing the composer stops a running request.
  useEffect(() => () => stop(false), [stop]);
  useEffect(() => {
    if (!shared.aiOpen) stop(false);
  }, [shared.aiOpen, stop]);

  useEffect(() => {
    if (!shared.aiOpen) return;
    const t = setTimeout(() => field.current?.focus(), 30);
    return () => clearTimeout(t);
  }, [shared.aiOpen, shared.aiFocus]);

  useEffect(() => {
    folderAi.forMessage(p.messageId).then(
      (f: { sourceName: string; inherited: boolean; text: string } | null) => setFolder(f && f.text ? f : null),
      () => setFolder(null),
    );
  }, [p.messageId]);

  const place = (s: Suggestion, how: 'replace' | 'below' | 'top') => {
    const ed = props.current.editor;
    if (ed.isDestroyed) return;
    const own = ownRange(ed, props.current.signature, props.current.quote);
    const html = `${s.html}<p></p>`;
    if (how === 'replace') putHtml(ed, 0, own.to, html);
    else if (how === 'below') putHtml(ed, own.to, own.to, html);
    else putHtml(ed, 0, 0, html);
    setPending(null);
    setResult(s);
    const key = isApple() ? '⌘Z' : 'Ctrl+Z';
    setStatus({ text: model ? translate('compose.aiInsertedModel', { model, key }) : translate('compose.aiInserted', { key }) });
    props.current.onChange();
  };

  const generate = async () => {
    if (running || props.current.disabled || dictating) return;
    const ed = props.current.editor;
    const own = ownRange(ed, props.current.signature, props.current.quote);
    const id = newRequestId();
    latest.current = id;
    setRunning(id);
    setStatus(null);
    setPending(null);
    setResult(null);
    try {
      const r = (await ai.replySuggest(id, props.current.messageId, props.current.mode, hint.trim(), own.empty ? '' : rangeText(ed, 0, own.to))) as Suggestion;
      if (latest.current !== id) return;
      latest.current = null;
      setRunning(null);
      const s: Suggestion = { html: r?.html ?? '', sources: Array.isArray(r?.sources) ? r.sources : [], offered: r?.offered ?? 0 };
      const now = ownRange(ed, props.current.signature, props.current.quote);
      if (now.empty) place(s, 'replace');
      else setPending({ ...s, endKnown: now.endKnown });
    } catch (e) {
      if (latest.current !== id) return;
      latest.current = null;
      setRunning(null);
      const text = errorText(e);
      setStatus(isCancelledText(text) ? { text: translate('compose.aiStopped') } : { text, bad: true });
    }
  };

  if (!shared.aiOpen) return null;
  if (!p.setup?.ready) {
    return (
      <div className="ai-panel" role="region" aria-label={translate('compose.aiButton')}>
        <div className="ai-row">
          <span>{p.setup?.problem || translate('compose.aiNotConfiguredFull')}</span>
          <button type="button" className="icon-btn" title={translate('compose.closeAi')} aria-label={translate('compose.closeAi')} onClick={close}>
            ×
          </button>
        </div>
        <div className="muted">{translate('compose.aiSetupHint')}</div>
        <button
          type="button"
          className="secondary"
          onClick={() => {
            emitWindow('compose-minimize');
            emitWindow('navigate', 'ustawienia/ai');
          }}
        >
          {translate('compose.openAiSettings')}
        </button>
      </div>
    );
  }

  return (
    <div className="ai-panel" role="region" aria-label={translate('compose.aiButton')}>
      <div className="ai-row">
        <textarea
          ref={field}
          rows={2}
          maxLength={2000}
          value={hint}
          placeholder={translate('compose.aiHint')}
          aria-label={translate('compose.aiHint')}
          onChange={(e) => setHint(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              e.stopPropagation();
              void generate();
            } else if (e.key === 'Escape' && !dictating) {
              e.preventDefault();
              e.stopPropagation();
              close();
            }
          }}
        />
        <DictationControl
          field={field}
          value={hint}
          onValue={setHint}
          disabled={p.disabled || !!running}
          onPhase={(ph: DictationPhase) => setDictating(ph !== 'idle')}
          onNavigate={() => emitWindow('compose-minimize')}
        />
        {running ? (
          <button type="button" className="secondary" onClick={() => stop(true)}>
            {translate('compose.stop')}
          </button>
        ) : (
          <button type="button" className="primary" disabled={p.disabled || dictating} onClick={() => void generate()}>
            {translate('compose.generate')}
          </button>
        )}
        <button type="button" className="icon-btn" title={translate('compose.closeAi')} aria-label={translate('compose.closeAi')} onClick={close}>
          ×
        </button>
      </div>
      <div className={status?.bad ? 'ai-status err' : 'ai-status muted'} role="status">
        {running ? (model ? translate('compose.aiWritingModel', { model }) : translate('compose.aiWriting')) : status ? status.text : model ? translate('compose.aiPrivacyModel', { model }) : translate('compose.aiPrivacy')}
      </div>
      {folder && (
        <div className="ai-folder muted" title={folder.text.slice(0, 400)}>
          {translate(folder.inherited ? 'compose.aiFolderHintsParent' : 'compose.aiFolderHints', { folder: folder.sourceName })}
        </div>
      )}
      {pending && (
        <div className="ai-pending" role="group" aria-label={translate('compose.aiPendingQuestion')}>
          <span>{translate('compose.aiPendingQuestion')}</span>
          {pending.endKnown && (
            <button type="button" className="primary" onClick={() => place(pending, 'replace')}>
              {translate('compose.aiReplace')}
            </button>
          )}
          <button type="button" className="secondary" onClick={() => place(pending, pending.endKnown ? 'below' : 'top')}>
            {translate(pending.endKnown ? 'compose.aiInsertBelow' : 'compose.aiInsertTop')}
          </button>
          <button type="button" className="secondary" onClick={() => setPending(null)}>
            {translate('compose.aiReject')}
          </button>
        </div>
      )}
      {(result ?? pending) && <ReplySources sources={(result ?? pending)!.sources} offered={(result ?? pending)!.offered} />}
    </div>
  );
}
