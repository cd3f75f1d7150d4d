// Diagnostics: the core's live counters, read every 2 seconds while the page is shown, and the
// text report copied for a bug report. A failed read keeps the last snapshot under its error.
import { useEffect, useRef, useState } from 'react';
import { diag } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { copyText } from '../../shared/clipboard';
import { ErrorLine, SettingsCard, SettingsPage } from '../parts';
import { diagOtherRows, type DiagSnapshot } from './appModel';

const kPollMs = 2000;

// The core names its background tasks in Polish, the language of its text report; the table
// shows them in the page's language (a name it does not know as it came).
const kDiagTaskKeys: Record<string, string> = {
  synchronizacja: 'settings.diagTaskSync',
  szkice: 'settings.diagTaskDrafts',
  przenoszenie: 'settings.diagTaskMoves',
  'ocena AI': 'settings.diagTaskAi',
  'synchronizacja stanu': 'settings.diagTaskStateSync',
  wtyczki: 'settings.diagTaskConnectors',
};
const diagTaskName = (name: string) => (kDiagTaskKeys[name] ? translate(kDiagTaskKeys[name]) : name);

export function DiagnosticsPage() {
  const [snap, setSnap] = useState<DiagSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [logPath, setLogPath] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let alive = true;
    const read = () =>
      diag.report().then(
        (s: DiagSnapshot) => {
          if (!alive) return;
          setSnap(s);
          setError(null);
        },
        (e: unknown) => alive && setError(errorText(e)),
      );
    void read();
    const timer = setInterval(read, kPollMs);
    diag.logPath().then((p: string) => alive && setLogPath(p), () => undefined);
    return () => {
      alive = false;
      clearInterval(timer);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  const copy = async () => {
    setCopyError(null);
    try {
      await copyText(String(await diag.text()));
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), 2000);
    } catch (e) {
      setCopyError(translate('settings.diagCopyFailed', { error: errorText(e) }));
    }
  };

  return (
    <SettingsPage page="diag" title={translate('settings.navDiag')}>
      <SettingsCard className="diagcard">
        <div className="diag-head">
          <p className="hint">{translate('settings.diagIntro')}</p>
          <span className="diag-copy">
            {copied && <span className="ok-text">{translate('common.copied')}</span>}
            <button type="button" className="primary" data-action="diag-copy" onClick={() => void copy()}>
              {translate('settings.diagCopy')}
            </button>
          </span>
        </div>
        <ErrorLine text={copyError} />
        <p className="hint">
          {translate('settings.diagLogFile')} <code>{logPath ?? 'diagnostyka.log'}</code>.
        </p>
        <ErrorLine text={error} />
        {!snap ? <p className="hint">{translate('common.loading')}</p> : <DiagTables snap={snap} />}
      </SettingsCard>
    </SettingsPage>
  );
}

function DiagTables({ snap }: { snap: DiagSnapshot }) {
  return (
    <>
      <table className="diagtable" data-table="sessions">
        <thead>
          <tr>
            <th>{translate('settings.diagImapSessions')}</th>
            <th>{translate('settings.diagNow')}</th>
            <th>{translate('settings.diagPeak')}</th>
          </tr>
        </thead>
        <tbody>
          <tr>
            <td>{translate('settings.diagTotalOpened', { count: snap.sessionsOpened })}</td>
            <td>{snap.sessionsNow}</td>
            <td>{snap.sessionsPeak}</td>
          </tr>
          {(snap.sessions ?? []).map((s) => (
            <tr key={s.account}>
              <td>{s.account === 0 ? translate('settings.diagUnknownAccount') : translate('settings.diagAccount', { id: s.account })}</td>
              <td>{s.current}</td>
              <td>{s.peak}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <table className="diagtable" data-table="tasks">
        <thead>
          <tr>
            <th>{translate('settings.diagTasks')}</th>
            <th>{translate('settings.diagNow')}</th>
            <th>{translate('settings.diagPeak')}</th>
            <th>{translate('settings.diagStarts')}</th>
          </tr>
        </thead>
        <tbody>
          {(snap.tasks ?? []).map((t) => (
            <tr key={t.name}>
              <td>{diagTaskName(t.name)}</td>
              <td>{t.current}</td>
              <td>{t.peak}</td>
              <td>{t.started}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <table className="diagtable" data-table="other">
        <thead>
          <tr>
            <th>{translate('settings.diagOther')}</th>
            <th>{translate('settings.diagValue')}</th>
          </tr>
        </thead>
        <tbody>
          {diagOtherRows(snap).map((r) => (
            <tr key={r.key} data-row={r.key.slice('settings.'.length)}>
              <td>{translate(r.key, r.count === undefined ? undefined : { count: r.count })}</td>
              <td>{r.value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="setcard-label">{translate('settings.diagErrors')}</div>
      {(snap.errors ?? []).length === 0 ? (
        <p className="hint">{translate('settings.diagNoErrors')}</p>
      ) : (
        <ul className="diag-errors">
          {snap.errors.map((e, i) => (
            <li key={i}>
              {dateTime(e.at)} [{e.kind}] {e.text}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
