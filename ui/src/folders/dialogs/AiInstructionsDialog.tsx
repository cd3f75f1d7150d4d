// A folder's own AI instructions: loaded with what it inherits and how many subfolders use
// them; saving an empty text removes them.
import { useEffect, useState } from 'react';
import { folderAi } from '../../api';
import { errorText } from '../../api/errorText';
import { translate, translatePlural } from '../../i18n';
import { ModalDialog } from '../../shell/ModalDialog';

interface Record {
  own: string;
  folderName: string;
  accountEmail: string;
  effective: { inherited: boolean; sourceName: string; text: string };
  inheriting: number;
}

export const kAiTextMax = 8000;
const kInheritedShown = 300;

export function inheritedPreview(text: string): string {
  const chars = [...text];
  return chars.length > kInheritedShown ? `${chars.slice(0, kInheritedShown).join('')}…` : text;
}

export function AiInstructionsDialog({ folderId, onClose, reloadAccounts }: { folderId: number; onClose: () => void; reloadAccounts: () => void }) {
  const [rec, setRec] = useState<Record | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    folderAi.get(folderId).then(
      (r: Record) => {
        setRec(r);
        setText(r.own ?? '');
      },
      (e: unknown) => setLoadError(errorText(e)),
    );
  }, [folderId]);

  const save = async (value: string) => {
    setBusy(true);
    setError(null);
    try {
      await folderAi.set(folderId, value);
      reloadAccounts();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  const own = rec?.own ?? '';
  const trimmed = text.trim();
  const canSave = !!rec && !busy && trimmed !== own.trim() && (trimmed !== '' || own !== '');
  return (
    <ModalDialog
      title={rec ? translate('mail.folderAiTitleNamed', { name: rec.folderName }) : translate('mail.folderAiTitle')}
      onClose={onClose}
      busy={busy}
      error={loadError ?? error}
      wide
      footer={
        <>
          {own && (
            <button type="button" className="secondary danger" disabled={busy} onClick={() => void save('')}>
              {translate('mail.folderAiRemove')}
            </button>
          )}
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={!canSave} onClick={() => void save(trimmed)}>
            {busy ? translate('mail.saving') : translate('common.save')}
          </button>
        </>
      }
    >
      {rec && (
        <>
          <p>{translate('mail.folderAiIntro', { account: rec.accountEmail })}</p>
          {!own && rec.effective?.inherited && (
            <p>
              <span className="violet-pill">{translate('mail.fromFolder', { folder: rec.effective.sourceName })}</span>{' '}
              {translate('mail.folderAiInherited', { text: inheritedPreview(rec.effective.text) })}
            </p>
          )}
          <label className="field">
            <span>{translate('mail.folderAiField')}</span>
            <textarea data-autofocus="" rows={10} maxLength={kAiTextMax} value={text} placeholder={translate('mail.folderAiExample')} onChange={(e) => setText(e.target.value)} />
          </label>
          <p className="hint">
            {translatePlural('mail.folderAiChars', trimmed.length, { n: trimmed.length, max: kAiTextMax })} {translate('mail.folderAiPrivacy')}
          </p>
          {rec.inheriting > 0 && <p className="hint">{translatePlural('mail.folderAiInheriting', rec.inheriting)}</p>}
        </>
      )}
    </ModalDialog>
  );
}

// The AI badge next to a folder: its own instructions, or the ones it inherits.
export function AiBadge({ own, from, onClick }: { own: boolean; from?: string | null; onClick: () => void }) {
  if (!own && !from) return null;
  return own ? (
    <button type="button" className="aibadge own" title={translate('mail.folderAiOwnTitle')} onClick={onClick}>
      AI
    </button>
  ) : (
    <button type="button" className="aibadge inh" title={translate('mail.folderAiInheritedTitle', { folder: from ?? '' })} onClick={onClick}>
      AI {translate('mail.fromFolder', { folder: from ?? '' })}
    </button>
  );
}
