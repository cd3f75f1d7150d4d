// The Zeltra files dialog: the task's files (opened in the browser, deleted after the system's
// question) and the files to add: the ticket's attachments and files from disk, sent one by one,
// a name the task already has sent only after the replace question.
import { useEffect, useState } from 'react';
import { connectors, shellOps } from '../../../api';
import { errorText } from '../../../api/errorText';
import { translate } from '../../../i18n';
import { dateTime, formatSize } from '../../../i18n/format';
import { ask } from '../../../shell/ConfirmDialog';
import { webUrl } from '../Outside';
import { baseName, sameFileName } from './model';

export interface FilesData {
  number: string;
  files: { name: string; url: string | null }[];
  unreadable: string | null;
}

interface Source {
  messageId: number;
  index: number;
  name: string;
  size: number;
  from: string;
  date: number;
  outgoing: boolean;
  tooLarge: boolean;
}

type Item = { key: string; name: string; source: { messageId: number; index: number } | { path: string }; line: string; disabled: boolean };

export function ZeltraTaskFiles({ ticketId, connectorId, data, onClose }: { ticketId: number; connectorId: number; data: FilesData; onClose: () => void }) {
  const [files, setFiles] = useState(data.files ?? []);
  const [items, setItems] = useState<Item[]>([]);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [progress, setProgress] = useState<string | null>(null);
  const [results, setResults] = useState<{ ok: boolean; name: string; text: string }[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loadedSources, setLoadedSources] = useState(false);

  useEffect(() => {
    // A failed list of the ticket's attachments leaves it empty.
    connectors.zeltraAttachSources(ticketId).then(
      (list: Source[]) => {
        setItems((old) => [
          ...(Array.isArray(list) ? list : []).map((s) => ({
            key: `m${s.messageId}:${s.index}`,
            name: s.name,
            source: { messageId: s.messageId, index: s.index },
            line: [formatSize(s.size), s.outgoing ? translate('settings.zeltraFilesFromUs') : s.from, typeof s.date === 'number' && s.date > 0 ? dateTime(s.date) : ''].filter(Boolean).join(' · '),
            disabled: s.tooLarge,
          })),
          ...old,
        ]);
        setLoadedSources(true);
      },
      () => setLoadedSources(true),
    );
  }, [ticketId]);

  const pick = async () => {
    const chosen = await shellOps.openDialog({ multiple: true, title: translate('settings.zeltraFilesPickTitle') }).catch(() => null);
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (!paths.length) return;
    const added = paths.map((p) => ({ key: `p${p}`, name: baseName(p), source: { path: p }, line: translate('settings.zeltraFilesFromDisk'), disabled: false }));
    setItems((old) => [...old, ...added.filter((a) => !old.some((o) => o.key === a.key))]);
    setChecked((c) => new Set([...c, ...added.map((a) => a.key)]));
  };

  const remove = async (name: string) => {
    if (!(await ask(translate('settings.zeltraFilesDeleteAsk', { name, number: data.number }), { title: 'Zeltra', okLabel: translate('common.delete') }))) return;
    setError(null);
    setProgress(translate('settings.zeltraFilesDeleting', { name }));
    try {
      const r = (await connectors.zeltraFileDelete(ticketId, connectorId, name)) as FilesData | { files: FilesData['files'] };
      setFiles(r.files ?? []);
    } catch (e) {
      setError(translate('settings.zeltraFilesDeleteFailed', { error: errorText(e) }));
    } finally {
      setProgress(null);
    }
  };

  const send = async () => {
    const picked = items.filter((i) => checked.has(i.key) && !i.disabled);
    let current = files;
    const out: typeof results = [];
    setResults([]);
    for (const [n, item] of picked.entries()) {
      setProgress(translate('settings.zeltraFilesSending', { n: n + 1, total: picked.length, name: item.name }));
      const exists = current.some((f) => sameFileName(f.name, item.name));
      if (exists && !(await ask(translate('settings.zeltraFilesReplaceAsk', { name: item.name }), { title: 'Zeltra', okLabel: translate('settings.zeltraFilesReplace') }))) {
        out.push({ ok: false, name: item.name, text: translate('settings.zeltraFilesSkipped') });
        setResults([...out]);
        continue;
      }
      try {
        // The answer carries the task's file list as read after the upload, so a later item
        // of the same name meets the replace question.
        const r = (await connectors.zeltraAttach(ticketId, connectorId, item.source, exists)) as { name: string; files: FilesData | null };
        current = Array.isArray(r.files?.files) ? r.files.files : current;
        setFiles(current);
        out.push({ ok: true, name: r.name || item.name, text: translate('settings.zeltraFilesAdded') });
      } catch (e) {
        out.push({ ok: false, name: item.name, text: errorText(e) });
      }
      setResults([...out]);
    }
    setProgress(null);
    setChecked(new Set());
  };

  const count = items.filter((i) => checked.has(i.key) && !i.disabled).length;
  return (
    <div className="zeltra-form">
      <h4>{translate('settings.zeltraFilesTitle', { number: data.number })}</h4>
      <div className="setcard-label">{translate('settings.zeltraFilesInZeltra')}</div>
      {data.unreadable ? (
        <p className="hint" title={data.unreadable}>
          {translate('settings.zeltraFilesUnreadable')}
        </p>
      ) : files.length === 0 ? (
        <p className="hint">{translate('settings.zeltraFilesNone')}</p>
      ) : (
        <ul className="zeltra-files">
          {files.map((f) => {
            const url = webUrl(f.url);
            return (
              <li key={f.name}>
                {url ? (
                  <button type="button" className="link" title={translate('settings.zeltraFilesOpenTitle')} onClick={() => void shellOps.openUrl(url).catch((e: unknown) => setError(translate('mail.openUrlFailed', { error: errorText(e) })))}>
                    {f.name}
                  </button>
                ) : (
                  <span>{f.name}</span>
                )}
                <button type="button" disabled={progress !== null} onClick={() => void remove(f.name)}>
                  {translate('common.delete')}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="setcard-label">{translate('settings.zeltraFilesAdd')}</div>
      <p className="hint">{translate('settings.zeltraFilesHint')}</p>
      {loadedSources && items.length === 0 && <p className="hint">{translate('settings.zeltraFilesNoAttachments')}</p>}
      <ul className="zeltra-files">
        {items.map((i) => (
          <li key={i.key} className={i.disabled ? 'dim' : undefined} title={i.disabled ? translate('settings.zeltraFilesTooLarge') : undefined}>
            <label>
              <input
                type="checkbox"
                disabled={i.disabled || progress !== null}
                checked={checked.has(i.key)}
                onChange={(e) =>
                  setChecked((c) => {
                    const next = new Set(c);
                    if (e.target.checked) next.add(i.key);
                    else next.delete(i.key);
                    return next;
                  })
                }
              />{' '}
              {i.name} <span className="hint">{i.line}</span>
            </label>
          </li>
        ))}
      </ul>
      <button type="button" title={translate('settings.zeltraFilesPickTitle')} disabled={progress !== null} onClick={() => void pick()}>
        {translate('settings.zeltraFilesPick')}
      </button>
      {progress && (
        <p className="hint" role="status">
          {progress}
        </p>
      )}
      {results.length > 0 && (
        <ul className="zeltra-results">
          {results.map((r, n) => (
            <li key={n} className={r.ok ? 'ok-text' : 'err-text'}>
              {r.ok ? '✓' : '✗'} {r.name} {r.text}
            </li>
          ))}
        </ul>
      )}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      <div className="zeltra-actions">
        <button type="button" className="primary" data-action="send-files" disabled={progress !== null || count === 0} onClick={() => void send()}>
          {translate('settings.zeltraFilesSend', { count })}
        </button>
        <button type="button" onClick={onClose}>
          {translate('common.close')}
        </button>
      </div>
    </div>
  );
}
