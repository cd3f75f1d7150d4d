// The dictation card: the local speech model (download, stop, resume, remove), its language and
// the microphone. The status follows the core's "speech-changed" through the window's one
// speech state, which the composer's dictation shares.
import { useCallback, useEffect, useState } from 'react';
import { speech } from '../../api';
import { errorText } from '../../api/errorText';
import { DownloadProgress } from '../../compose/aids/DownloadProgress';
import { speechState, useSpeechState, type SpeechModel, type SpeechStatus } from '../../compose/aids/speechState';
import { translate } from '../../i18n';
import { ask } from '../../shell/ConfirmDialog';
import { keyLine } from '../../shell/shortcuts';
import { ErrorLine, Hint, SettingsCard, SettingRow } from '../parts';
import { downloadSize, kSpeechLanguages, microphoneOptions, modelAction, type Microphone } from './dictationModel';

export function DictationSettings() {
  const { status, error: loadError } = useSpeechState();
  const [mics, setMics] = useState<Microphone[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const readMics = useCallback(() => {
    speech.microphones().then(
      (l: Microphone[]) => setMics(Array.isArray(l) ? l : []),
      () => setMics([]),
    );
  }, []);
  useEffect(() => {
    void speechState.refresh();
    readMics();
  }, [readMics]);

  if (!status) {
    return (
      <SettingsCard title={translate('settings.dictTitle')}>
        {loadError ? <ErrorLine text={translate('settings.dictLoadFailed', { error: loadError })} /> : <p className="hint">{translate('common.loading')}</p>}
      </SettingsCard>
    );
  }

  // Each action answers with the new status; it replaces the shown one at once.
  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const s = (await action()) as SpeechStatus | null;
      if (s && typeof s === 'object' && Array.isArray((s as SpeechStatus).models)) speechState.put(s);
      else await speechState.refresh();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const language = status.language || 'auto';
  const remove = async (m: SpeechModel) => {
    const ok = await ask(translate('settings.dictRemoveAsk', { name: m.name, size: downloadSize(m.size) }), { title: translate('settings.dictRemoveTitle'), okLabel: translate('settings.aiRemove') });
    if (ok) await run(() => speech.remove(m.id));
  };
  const { options, missing } = microphoneOptions(status, mics);
  const defaultMic = mics.find((m) => m.default);
  const lineError = error ?? status.downloadError ?? null;

  return (
    <SettingsCard title={translate('settings.dictTitle')} className="dict-settings">
      <Hint>{translate('settings.dictIntro', { key: keyLine('compose.dictate') })}</Hint>
      <div className="setrow" role="radiogroup" aria-label={translate('settings.dictModel')}>
        <div className="setrow-label">{translate('settings.dictModel')}</div>
        {status.models.map((m) => {
          const action = modelAction(m, status);
          return (
            <div key={m.id} className="ai-model-row" data-speech-model={m.id}>
              <label>
                <input type="radio" name="speech-model" checked={m.id === status.model} disabled={busy} onChange={() => void run(() => speech.settingsSet(m.id, language))} />
                <span>
                  <b>{m.name}</b> <span className={m.installed ? 'pill ok' : 'pill'}>{m.installed ? translate('settings.dictDownloaded') : translate('settings.dictToDownload', { size: downloadSize(m.size) })}</span>
                  {m.note && (
                    <>
                      <br />
                      <span className="hint">{m.note}</span>
                    </>
                  )}
                </span>
              </label>
              {action === 'remove' ? (
                <button type="button" className="secondary" data-action="speech-remove" disabled={busy || status.recording || status.transcribing} onClick={() => void remove(m)}>
                  {translate('settings.aiRemove')}
                </button>
              ) : action === 'stop' ? (
                <button type="button" className="secondary" data-action="speech-stop" disabled={!!status.download?.preparing} onClick={() => void run(() => speech.downloadCancel())}>
                  {translate('settings.dictStop')}
                </button>
              ) : (
                <button type="button" className="secondary" data-action="speech-download" disabled={busy || !!status.download} onClick={() => void run(() => speech.download(m.id))}>
                  {translate(action === 'resume' ? 'settings.dictResume' : 'settings.dictDownload')}
                </button>
              )}
            </div>
          );
        })}
      </div>
      {status.download && <DownloadProgress download={status.download} name={status.models.find((m) => m.id === status.download!.model)?.name} />}
      <ErrorLine text={lineError} />
      {!status.ready && !status.download && <Hint>{translate('settings.dictNotDownloaded')}</Hint>}
      <SettingRow label={translate('settings.dictLanguage')} hint={translate('settings.dictLanguageHint')} htmlFor="speech-language">
        <select id="speech-language" style={{ maxWidth: 260 }} value={language} disabled={busy} onChange={(e) => void run(() => speech.settingsSet(status.model, e.target.value))}>
          {kSpeechLanguages.map((l) => (
            <option key={l.id} value={l.id}>
              {l.label ?? translate('settings.dictAuto')}
            </option>
          ))}
        </select>
      </SettingRow>
      <SettingRow label={translate('settings.mic')} hint={missing ? translate('settings.micMissing', { name: missing }) : translate('settings.micHint')} htmlFor="speech-mic">
        <select
          id="speech-mic"
          style={{ maxWidth: 360 }}
          value={status.microphone ?? ''}
          disabled={busy || status.recording}
          onFocus={readMics}
          onChange={(e) => {
            const id = e.target.value;
            const name = options.find((o) => o.id === id)?.name ?? null;
            void run(() => speech.microphoneSet(id || null, id ? name : null));
          }}
        >
          <option value="">
            {translate('settings.micDefault')}
            {defaultMic ? ` (${defaultMic.name})` : ''}
          </option>
          {options.map((o) => (
            <option key={o.id} value={o.id}>
              {o.name}
              {o.missing ? translate('settings.micDisconnected') : ''}
            </option>
          ))}
        </select>
      </SettingRow>
      <p className="hint">
        <b>{translate('settings.dictPrivacy')}</b> {translate('settings.dictPrivacyText', { minutes: Math.round((status.maxSeconds ?? 120) / 60) })}
      </p>
    </SettingsCard>
  );
}
