// The thread summary card and the rule's reply-template suggestion of the ticket detail.
import { useState } from 'react';
import { ai, summary, ticketRules } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';
import { templatePreview } from './logic';

interface ThreadSummary {
  reported: string;
  answered: string;
  open: string;
  createdAt: number;
  model?: string | null;
  stale?: boolean;
  newMessages?: number;
}

// Reloaded when the thread changes (message count and newest date).
export function SummaryCard({ ticketId, threadKey }: { ticketId: number; threadKey: string }) {
  const got = useDataLoader(() => summary.get(ticketId) as Promise<ThreadSummary | null>, [ticketId, threadKey]);
  const setup = useDataLoader(() => ai.replySetup() as Promise<{ ready?: boolean } | null>, []);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = !!setup.data?.ready;
  const s = got.data;
  const make = () => {
    setWorking(true);
    setError(null);
    summary
      .make(ticketId)
      .then(got.reload, (e: unknown) => setError(translate('tickets.sumFailed', { error: errorText(e) })))
      .finally(() => setWorking(false));
  };
  const button = (label: string) =>
    ready && (
      <button type="button" disabled={working} title={translate('tickets.sumMakeTitle')} onClick={make}>
        {translate(working ? 'tickets.sumWorking' : label)}
      </button>
    );
  if (got.error && !s) return <div className="tsum err">{got.error}</div>;
  if (!s)
    return ready || error ? (
      <div className="tsum">
        {button('tickets.sumMake')}
        {error && <div className="err">{error}</div>}
      </div>
    ) : null;
  const part = (key: string, text: string) => (
    <p>
      <b>{translate(key)}</b> {text?.trim() || '—'}
    </p>
  );
  return (
    <div className={`tsum${s.stale ? ' stale' : ''}`}>
      <div className="row">
        <b>{translate('tickets.sumTitle')}</b>
        <span className="hint">
          {translate('tickets.sumMade', { when: pastRelativeTime(s.createdAt) })}
          {s.model ? ` · ${s.model}` : ''}
        </span>
        {button('tickets.sumRefresh')}
      </div>
      {s.stale && <p className="hint">{translate(ready ? 'tickets.sumStale' : 'tickets.sumNoAi', { n: s.newMessages ?? 0 })}</p>}
      <div className="tsum-parts">
        {part('tickets.sumReported', s.reported)}
        {part('tickets.sumAnswered', s.answered)}
        {part('tickets.sumOpen', s.open)}
      </div>
      {error && <div className="err">{error}</div>}
    </div>
  );
}

interface RuleSuggestion {
  name: string;
  body: string | null;
  shortcut?: string | null;
}

export function RuleSuggestion({ ticketId, onReply }: { ticketId: number; onReply: () => void }) {
  const got = useDataLoader(() => ticketRules.suggestion(ticketId) as Promise<RuleSuggestion | null>, [ticketId]);
  const [error, setError] = useState<string | null>(null);
  const s = got.data;
  if (!s) return null;
  return (
    <div className="trule-suggest">
      <div>{translate('tickets.ruleSuggest', { name: s.name })}</div>
      {s.body === null ? (
        <p className="hint">{translate('tickets.ruleSuggestGone')}</p>
      ) : (
        <>
          <p className="hint">{templatePreview(s.body)}</p>
          <p className="hint">{s.shortcut ? translate('tickets.ruleSuggestShortcut', { shortcut: `/${s.shortcut}` }) : translate('tickets.ruleSuggestHint')}</p>
        </>
      )}
      <div className="row">
        {s.body !== null && (
          <button type="button" onClick={onReply}>
            {translate('tickets.ruleSuggestReply')}
          </button>
        )}
        <button type="button" onClick={() => void ticketRules.clearSuggestion(ticketId).then(got.reload, (e: unknown) => setError(errorText(e)))}>
          {translate('tickets.ruleSuggestClear')}
        </button>
      </div>
      {error && <div className="err">{error}</div>}
    </div>
  );
}
