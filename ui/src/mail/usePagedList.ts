// Loading the message list in pages: folder, box, group, person, category and saved-search
// selections page through the list command by a (date, id) cursor; the search selection pages
// through the search command by its `next` cursor. More pages are appended without dropping what
// is shown; "mail-changed" reloads the pages already loaded, quietly, 250 ms after the last one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { core, diag, onEvent } from '../api';
import { kMailChangedDelayMs } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { holdSubscription } from '../api/subscribe';
import type { MailFilter, MessageRow, Scope } from './types';

export const kPageSize = 500;
export const kAllPages = 2000;

export interface ListRequest {
  scope: Scope | 'search';
  query: string | null;
  filter: MailFilter;
  includeTrash: boolean;
  usable: boolean;
  generation: number; // bumps when the attachment-search setting changes
}

export interface PagedState {
  rows: MessageRow[];
  pages: number; // pages loaded
  more: boolean;
  error: string | null;
  loading: boolean;
  withoutBody: number | null;
  indexPending: number;
  loaded: boolean; // the first answer for this request arrived
}

const empty: PagedState = { rows: [], pages: 0, more: false, error: null, loading: false, withoutBody: null, indexPending: 0, loaded: false };

interface SearchAnswer {
  rows: MessageRow[];
  next: unknown;
  withoutBody: number | null;
  indexPending: number;
}

export function usePagedList(req: ListRequest, wantedPages: number, onFirstMore?: () => void) {
  const [state, setState] = useState<PagedState>(empty);
  const seq = useRef(0);
  const stateRef = useRef(state);
  stateRef.current = state;
  const cursor = useRef<unknown>(null); // the search's next cursor after the loaded pages
  const key = JSON.stringify([req.scope, req.query, req.filter, req.includeTrash, req.generation]);
  const reqRef = useRef(req);
  reqRef.current = req;
  const firstMore = useRef(onFirstMore);
  firstMore.current = onFirstMore;

  // Fetches pages (from, to] after the given rows; `replace` starts from nothing.
  const fetchPages = useCallback(async (mine: number, base: MessageRow[], from: number, to: number, searchAfter: unknown) => {
    const r = reqRef.current;
    let rows = base;
    let pages = from;
    let more = true;
    let withoutBody: number | null = stateRef.current.withoutBody;
    let indexPending = stateRef.current.indexPending;
    let after = searchAfter;
    while (pages < to && more) {
      if (r.scope === 'search') {
        const a = (await core.mailSearch(r.query ?? '', { includeTrash: r.includeTrash, filter: r.filter, after, limit: kPageSize })) as SearchAnswer;
        if (mine !== seq.current) return;
        const got = Array.isArray(a?.rows) ? a.rows : [];
        rows = [...rows, ...got];
        if (pages === 0) {
          withoutBody = a?.withoutBody ?? null;
          indexPending = a?.indexPending ?? 0;
        }
        after = a?.next ?? null;
        more = after !== null && after !== undefined;
      } else {
        const last = rows[rows.length - 1];
        const page = last ? { before: { date: last.date, id: last.id }, limit: kPageSize } : { limit: kPageSize };
        const got = (await core.messagesList(r.scope, r.query || undefined, r.filter, page)) as MessageRow[];
        if (mine !== seq.current) return;
        const list = Array.isArray(got) ? got : [];
        rows = [...rows, ...list];
        more = list.length >= kPageSize;
      }
      pages++;
      // Long runs (the whole list) show their progress every 20 pages, not after each one: every
      // update re-renders and re-compares the whole list so far.
      if (pages === from + 1 || pages % 20 === 0 || !more || pages >= to)
        setState({ rows, pages, more, error: null, loading: pages < to && more, withoutBody, indexPending, loaded: true });
    }
    cursor.current = after;
    return { more, pages };
  }, []);

  const start = useCallback(
    (to: number, quiet: boolean) => {
      const mine = ++seq.current;
      diag.note('reload');
      setState((s) => (quiet ? { ...s, loading: true } : { ...empty, loading: true }));
      // A quiet reload fetches into a fresh list and shows it once complete.
      fetchPages(mine, [], 0, Math.max(1, to), null).then(
        (r) => {
          if (mine !== seq.current) return;
          setState((s) => ({ ...s, loading: false }));
          if (r && r.more && r.pages === 1 && !quiet) firstMore.current?.();
        },
        (e) => mine === seq.current && setState((s) => ({ ...s, error: errorText(e), loading: false, loaded: true })),
      );
    },
    [fetchPages],
  );

  // A new request starts over.
  useEffect(() => {
    if (!req.usable) {
      seq.current++;
      setState(empty);
      return;
    }
    start(wantedPages, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, req.usable]);

  // More pages wanted: append them.
  useEffect(() => {
    const s = stateRef.current;
    if (!req.usable || !s.loaded || s.loading || !s.more || wantedPages <= s.pages) return;
    const mine = ++seq.current;
    setState((x) => ({ ...x, loading: true }));
    fetchPages(mine, s.rows, s.pages, wantedPages, cursor.current).then(
      () => mine === seq.current && setState((x) => ({ ...x, loading: false })),
      (e) => mine === seq.current && setState((x) => ({ ...x, error: errorText(e), loading: false })),
    );
  }, [wantedPages, state.loaded, state.loading, state.more, state.pages, req.usable, fetchPages]);

  const reload = useCallback(() => {
    if (!reqRef.current.usable) return;
    start(Math.max(1, stateRef.current.pages), true);
  }, [start]);

  // "mail-changed": a quiet reload of what is loaded.
  useEffect(() => {
    let timer: number | null = null;
    const off = holdSubscription(() =>
      onEvent.mailChanged(() => {
        if (timer !== null) window.clearTimeout(timer);
        timer = window.setTimeout(() => {
          timer = null;
          reload();
        }, kMailChangedDelayMs);
      }),
    );
    return () => {
      off();
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [reload]);

  // While the search index is being prepared the search repeats every 3 s.
  useEffect(() => {
    if (req.scope !== 'search' || !state.indexPending) return;
    const t = window.setInterval(reload, 3000);
    return () => window.clearInterval(t);
  }, [req.scope, state.indexPending, reload]);

  return { ...state, reload };
}
