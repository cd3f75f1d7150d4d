// ReplySources: the line under an AI suggestion naming what it drew on (knowledge entries and
// similar tickets), each opening a dialog with the source's text.
import { useContext, useState } from 'react';
import { emitWindow } from '../../api/windowEvents';
import { AppContext } from '../../frame/AppContext';
import { translate } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { ModalDialog } from '../../shell/ModalDialog';

export interface ReplySource {
  kind: 'knowledge' | 'ticket';
  id: number;
  title: string;
  text: string;
  question?: string | null;
  date?: number | null;
  sameClient?: boolean;
  sameCompany?: boolean;
}

function label(s: ReplySource): string {
  const title = s.title?.trim() || translate('compose.srcNoSubject');
  return s.kind === 'ticket' ? translate('compose.srcTicket', { id: s.id, title }) : translate('compose.srcKnowledge', { title });
}

export function ReplySources({ sources, offered }: { sources: ReplySource[]; offered: number }) {
  const [open, setOpen] = useState<ReplySource | null>(null);
  const app = useContext(AppContext);
  if (!sources.length) return <div className="ai-sources muted">{translate(offered > 0 ? 'compose.srcNoneUsed' : 'compose.srcNone')}</div>;
  return (
    <div className="ai-sources">
      <span className="muted">{translate('compose.srcLabel')}</span>
      {sources.map((s) => (
        <button key={`${s.kind}-${s.id}`} type="button" className="link" onClick={() => setOpen(s)}>
          {label(s)}
        </button>
      ))}
      {open && (
        <ModalDialog
          title={label(open)}
          wide
          onClose={() => setOpen(null)}
          footer={
            <>
              <button type="button" className="secondary" onClick={() => setOpen(null)}>
                {translate('common.close')}
              </button>
              {open.kind === 'ticket' && app && (
                <button
                  type="button"
                  className="primary"
                  onClick={() => {
                    const id = open.id;
                    setOpen(null);
                    emitWindow('compose-minimize');
                    app.openTicket(id);
                  }}
                >
                  {translate('compose.srcOpenTicket')}
                </button>
              )}
            </>
          }
        >
          {open.kind === 'knowledge' ? (
            <p className="src-text">{open.text}</p>
          ) : (
            <>
              <p className="muted">
                {open.date ? translate('compose.srcTicketDate', { date: dateTime(open.date) }) : ''}
                {open.sameClient ? ` · ${translate('compose.srcSameClient')}` : open.sameCompany ? ` · ${translate('compose.srcSameCompany')}` : ''}
              </p>
              <h3>{translate('compose.srcCustomerWrote')}</h3>
              <p className="src-text">{open.question?.trim() || '—'}</p>
              <h3>{translate('compose.srcOurReply')}</h3>
              <p className="src-text">{open.text}</p>
            </>
          )}
        </ModalDialog>
      )}
    </div>
  );
}
