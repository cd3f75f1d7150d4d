// What the frame shows beside the views: the error box of a failed load and the assistant's
// place beside the content.
import { assistant } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { translate } from '../i18n';
import type { ViewId } from './AppContext';

export function ErrorBox({ text, retry }: { text: string; retry?: () => void }) {
  return (
    <div className="err" role="alert">
      <span>{text}</span>
      {retry && (
        <button type="button" className="secondary" onClick={retry}>
          {translate('common.retry')}
        </button>
      )}
    </div>
  );
}

// The assistant's place beside the content; it is told what the user is looking at.
export function AssistantPlaceholder({ view, ticketId, accountFilter, onClose }: { view: ViewId; ticketId: number | null; accountFilter: number | null; onClose: () => void }) {
  const status = useDataLoader(() => assistant.status(), []);
  return (
    <aside className="asst" aria-label={translate('shell.assistant')} data-view={view} data-ticket={ticketId ?? undefined} data-account={accountFilter ?? undefined}>
      <div className="asst-head">
        <h2>{translate('shell.assistant')}</h2>
        <button type="button" className="icon-btn" aria-label={translate('common.close')} onClick={onClose}>
          ×
        </button>
      </div>
      {status.error && <ErrorBox text={translate('common.loadFailed', { error: status.error })} retry={status.reload} />}
    </aside>
  );
}
