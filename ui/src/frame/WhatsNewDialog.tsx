import { useEffect, useRef, useState } from 'react';
import { shellOps } from '../api';
import { errorText } from '../api/errorText';
import { localeTag, translate, uiLanguage } from '../i18n';
import { pushOverlay } from '../shell/shortcuts';
import { kChangelogUrl, notesFor } from './whatsNew';

export function WhatsNewDialog({ version, onClose }: { version: string; onClose: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    // Close sits under the notes: focusing it must not scroll the dialog down to the oldest ones.
    closeButton.current?.focus({ preventScroll: true });
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, [onClose]);
  const { entries, missing } = notesFor(version);
  const lang = uiLanguage();
  const url = kChangelogUrl[lang];
  const numeric = (d: string) => new Date(`${d}T12:00:00`).toLocaleDateString(localeTag(), { year: 'numeric', month: '2-digit', day: '2-digit' });
  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dlg whatsnew" role="dialog" aria-modal="true" aria-label={translate('shell.whatsNewTitle')}>
        <h2>{translate('shell.whatsNewTitle')}</h2>
        <p>{translate('shell.whatsNewVersion', { version })}</p>
        {missing && <p className="whatsnew-missing">{translate('shell.whatsNewMissing', { version })}</p>}
        <div className="whatsnew-list">
          {entries.map((n) => (
            <section key={n.version}>
              <h3>
                Torvelle {n.version} · {numeric(n.date)}
              </h3>
              <ul>
                {n.items[lang].map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
            </section>
          ))}
        </div>
        <button type="button" className="link" onClick={() => shellOps.openUrl(url).catch((e) => setError(`${translate('mail.openUrlFailed', { error: errorText(e) })} ${url}`))}>
          {translate('shell.whatsNewSite')}
        </button>
        {error && <div className="err" role="alert">{error}</div>}
        <div className="dlg-foot">
          <button type="button" ref={closeButton} onClick={onClose}>
            {translate('common.close')}
          </button>
        </div>
      </div>
    </div>
  );
}
