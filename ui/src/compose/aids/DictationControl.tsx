// DictationControl: the microphone button of a text field and its bar. idle → starting →
// recording → transcribing → idle; the recognised text goes in at the selection the field had
// when recording began. Reused by the assistant's input.
import { useCallback, useEffect, useId, useRef, useState, type RefObject } from 'react';
import { onEvent, speech } from '../../api';
import { errorText } from '../../api/errorText';
import { holdSubscription } from '../../api/subscribe';
import { translate } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { isApple, keyLine, matches } from '../../shell/shortcuts';
import { clockText, insertDictated, isCancelledText, meterPercent, secondsLeft } from './dictation';
import { DictationModelDialog } from './DictationModelDialog';
import { speechState, useSpeechState } from './speechState';

export type DictationPhase = 'idle' | 'starting' | 'recording' | 'transcribing';

type Field = HTMLInputElement | HTMLTextAreaElement;

export interface DictationControlProps {
  field: RefObject<Field | null>;
  value: string;
  onValue: (value: string) => void;
  // The owner's shortcut works anywhere in the window, not only in the field.
  globalShortcut?: boolean;
  disabled?: boolean;
  onPhase?: (phase: DictationPhase) => void;
  onNavigate?: () => void;
}

const kSlowMs = 8000;

export function DictationControl(p: DictationControlProps) {
  const owner = useId();
  const shared = useSpeechState();
  const [phase, setPhaseState] = useState<DictationPhase>('idle');
  const [seconds, setSeconds] = useState(0);
  const [level, setLevel] = useState(0);
  const [since, setSince] = useState(0);
  const [slow, setSlow] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState(false);
  const [micMissing, setMicMissing] = useState<string | null>(null);
  const selection = useRef<[number, number]>([0, 0]);
  const phaseRef = useRef<DictationPhase>('idle');
  // Read afresh after each wait: the phase may have moved on meanwhile.
  const phaseNow = () => phaseRef.current;
  const props = useRef(p);
  props.current = p;
  const busyElsewhere = shared.owner !== null && shared.owner !== owner;

  const setPhase = useCallback(
    (next: DictationPhase) => {
      phaseRef.current = next;
      setPhaseState(next);
      props.current.onPhase?.(next);
      if (next === 'idle') speechState.release(owner);
    },
    [owner],
  );

  const showError = (e: unknown) => {
    const text = errorText(e);
    if (!isCancelledText(text)) setError(text);
  };

  const start = async () => {
    if (busyElsewhere || !speechState.take(owner)) return;
    setError(null);
    setNote(null);
    const status = await speechState.refresh();
    if (!status) {
      speechState.release(owner);
      setError(speechState.get().error);
      return;
    }
    if (!status.ready) {
      speechState.release(owner);
      setDialog(true);
      return;
    }
    setMicMissing(null);
    if (status.microphone) {
      speech
        .microphones()
        .then((list: { id: string }[]) => setMicMissing(list.some((m) => m.id === status.microphone) ? null : (status.microphoneName ?? status.microphone ?? null)))
        .catch(() => undefined);
    }
    const f = props.current.field.current;
    selection.current = [f?.selectionStart ?? props.current.value.length, f?.selectionEnd ?? props.current.value.length];
    setSeconds(0);
    setLevel(0);
    setPhase('starting');
    try {
      await speech.start();
      if (phaseNow() === 'starting') setPhase('recording');
    } catch (e) {
      setPhase('idle');
      showError(e);
    }
  };

  const finish = async () => {
    if (phaseRef.current !== 'recording' && phaseRef.current !== 'starting') return;
    setPhase('transcribing');
    setSince(Date.now());
    setSlow(false);
    try {
      const r = (await speech.stop()) as { text?: string; language?: string };
      if (phaseNow() !== 'transcribing') return;
      const text = (r?.text ?? '').trim();
      if (!text) setNote(translate('compose.dictNoSpeech'));
      else {
        const [s, e] = selection.current;
        const ins = insertDictated(props.current.value, s, e, text);
        props.current.onValue(ins.value);
        requestAnimationFrame(() => {
          const f = props.current.field.current;
          if (!f) return;
          f.focus();
          f.setSelectionRange(ins.caret, ins.caret);
        });
      }
    } catch (e) {
      showError(e);
    }
    if (phaseNow() === 'transcribing') setPhase('idle');
  };

  const cancel = useCallback(async () => {
    const was = phaseRef.current;
    if (was === 'idle') return;
    setPhase('idle');
    if (was === 'recording') setNote(translate('compose.dictDiscarded'));
    try {
      await speech.cancel();
    } catch {
      // nothing was running any more
    }
  }, [setPhase]);

  const click = () => {
    if (phaseRef.current === 'idle') void start();
    else if (phaseRef.current === 'recording') void finish();
    else if (phaseRef.current === 'transcribing') void cancel();
  };

  // Levels while recording; the core's limit finishes the recording.
  useEffect(() => {
    if (phase !== 'recording' && phase !== 'starting') return;
    return holdSubscription(() =>
      onEvent.speechLevel<{ seconds: number; level: number; limit: boolean }>((l) => {
        if (!l) return;
        if (phaseRef.current === 'starting') setPhase('recording');
        setSeconds(l.seconds);
        setLevel(l.level);
        if (l.limit) void finish();
      }),
    );
    // finish reads only refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, setPhase]);

  useEffect(() => {
    if (phase !== 'transcribing') return;
    const t = setInterval(() => {
      setSeconds((Date.now() - since) / 1000);
      if (Date.now() - since >= kSlowMs) setSlow(true);
    }, 250);
    return () => clearInterval(t);
  }, [phase, since]);

  // Escape anywhere cancels a running dictation; the shortcut in the field (or anywhere when asked).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && phaseRef.current !== 'idle') {
        e.preventDefault();
        e.stopPropagation();
        void cancel();
        return;
      }
      if (!matches(e, 'compose.dictate')) return;
      const inField = e.target === props.current.field.current;
      if (!inField && !props.current.globalShortcut) return;
      e.preventDefault();
      e.stopPropagation();
      if (!props.current.disabled) click();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  // Leaving the page (or the field's owner going away) while dictating cancels.
  useEffect(() => {
    const leave = () => {
      if (phaseRef.current !== 'idle') void speech.cancel().catch(() => undefined);
    };
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('pagehide', leave);
      leave();
      speechState.release(owner);
    };
  }, [owner]);

  const key = keyLine('compose.dictate');
  const title = busyElsewhere
    ? translate('compose.dictBusyElsewhere')
    : phase === 'recording'
      ? translate('compose.dictStopTitle', { key })
      : phase === 'transcribing'
        ? translate('compose.dictTranscribingTitle')
        : phase === 'starting'
          ? translate('compose.dictStarting')
          : translate('compose.dictTitle', { key });
  const status = shared.status;
  const left = phase === 'recording' ? secondsLeft(seconds, status?.maxSeconds) : null;

  return (
    <>
      <button
        type="button"
        className={phase === 'idle' ? 'icon-btn dict-btn' : 'icon-btn dict-btn on'}
        aria-pressed={phase !== 'idle'}
        title={title}
        aria-label={title}
        disabled={p.disabled || busyElsewhere || phase === 'starting'}
        onClick={click}
      >
        <Icon name="mic" />
      </button>
      {phase !== 'idle' && (
        <div className="dict-bar" role="status">
          {phase === 'starting' && (
            <span>
              {translate('compose.dictStarting')}
              {isApple() && ` ${translate('compose.dictMacPermission')}`}
            </span>
          )}
          {phase === 'recording' && (
            <>
              <span className="dict-time">{translate('compose.dictRecording', { time: clockText(seconds) })}</span>
              <span className="dict-meter" role="meter" aria-label={translate('compose.dictLevel')} aria-valuemin={0} aria-valuemax={100} aria-valuenow={meterPercent(level)}>
                <span style={{ width: `${meterPercent(level)}%` }} />
              </span>
              <button type="button" className="primary" onClick={() => void finish()}>
                {translate('compose.dictFinish')}
              </button>
              <button type="button" className="secondary" onClick={() => void cancel()}>
                {translate('common.cancel')}
              </button>
              <span className="muted">
                {micMissing ? `${translate('compose.dictMicFallback', { name: micMissing })} ` : ''}
                {left !== null ? `${translate('compose.dictLeft', { seconds: left })} ` : ''}
                {translate('compose.dictRecordingHint')}
              </span>
            </>
          )}
          {phase === 'transcribing' && (
            <>
              <span className="dict-time">{translate('compose.dictTranscribing', { time: clockText(seconds) })}</span>
              <button type="button" className="secondary" onClick={() => void cancel()}>
                {translate('compose.stop')}
              </button>
              <span className="muted">{translate(slow ? 'compose.dictSlow' : 'compose.dictLocal')}</span>
            </>
          )}
        </div>
      )}
      {phase === 'idle' && (error || note) && (
        <div className={error ? 'dict-note err' : 'dict-note'} role={error ? 'alert' : 'status'}>
          {error ?? note}
        </div>
      )}
      {dialog && (
        <DictationModelDialog
          onClose={() => setDialog(false)}
          onStart={() => {
            setDialog(false);
            void start();
          }}
          onNavigate={() => {
            setDialog(false);
            p.onNavigate?.();
          }}
        />
      )}
    </>
  );
}
