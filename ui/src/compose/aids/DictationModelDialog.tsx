// DictationModelDialog: what dictation needs before it can start (the one-time model download)
// and, once the model is there, the way to start. Escape closes; a press outside closes unless a
// download runs.
import { useEffect, useRef, useState } from 'react';
import { speech } from '../../api';
import { emitWindow } from '../../api/windowEvents';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { richText } from '../../i18n/rich';
import { isApple, pushOverlay } from '../../shell/shortcuts';
import { megabytes } from './dictation';
import { DownloadProgress } from './DownloadProgress';
import { speechState, useSpeechState, type SpeechModel } from './speechState';

export function DictationModelDialog({ onClose, onStart, onNavigate }: { onClose: () => void; onStart: () => void; onNavigate: () => void }) {
  const { status, error: statusError } = useSpeechState();
  const [error, setError] = useState<string | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const downloading = !!status?.download;
  const running = useRef(downloading);
  running.current = downloading;
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    void speechState.refresh();
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    card.current?.querySelector<HTMLElement>('button.primary, button')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close.current();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  const model: SpeechModel | undefined = status?.models.find((m) => m.id === status.model);
  const size = model ? megabytes(model.size) : '';
  const partial = typeof model?.partial === 'number' && model.partial > 0 ? model.partial : 0;
  const run = async (action: () => Promise<unknown>) => {
    setError(null);
    try {
      await action();
      await speechState.refresh();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const d = status?.download;

  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && !running.current && onClose()}>
      <div className="dlg dict-dialog" role="dialog" aria-modal="true" aria-label={translate('compose.dictation')} ref={card}>
        <h2>{translate('compose.dictation')}</h2>
        <div className="dlg-body">
          <p>{richText('compose.dictIntro', { here: <b key="here">{translate('compose.dictIntroHere')}</b> })}</p>
          {status?.ready ? (
            <p>{translate('compose.dictReady')}</p>
          ) : status ? (
            <>
              <p>{richText('compose.dictNeedModel', { model: <b key="m">{model?.name ?? status.model}</b>, size })}</p>
              {isApple() && <p>{translate('compose.dictMacFirst')}</p>}
              <p>
                {richText('compose.dictSettings', {
                  link: (
                    <button
                      key="link"
                      type="button"
                      className="link"
                      onClick={() => {
                        onNavigate();
                        emitWindow('navigate', 'ustawienia/ai');
                      }}
                    >
                      {translate('compose.dictSettingsLink')}
                    </button>
                  ),
                })}
              </p>
              {d && <DownloadProgress download={d} name={model?.name} />}
              {status.downloadError && <div className="err">{status.downloadError}</div>}
            </>
          ) : null}
          {(error ?? statusError) && (
            <div className="err" role="alert">
              {error ?? statusError}
            </div>
          )}
        </div>
        <div className="dlg-foot">
          <button type="button" className="secondary" onClick={onClose}>
            {translate('common.close')}
          </button>
          {status?.ready ? (
            <button type="button" className="primary" onClick={onStart}>
              {translate('compose.dictStart')}
            </button>
          ) : d ? (
            <button type="button" className="secondary" disabled={d.preparing} onClick={() => void run(() => speech.downloadCancel())}>
              {translate('compose.dictStopDownload')}
            </button>
          ) : status && model ? (
            <button type="button" className="primary" onClick={() => void run(() => speech.download(model.id))}>
              {partial ? translate('compose.dictResume', { size: megabytes(Math.max(0, model.size - partial)) }) : translate('compose.dictDownload', { size })}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
