// The windowed message list: only rows near the viewport exist in the DOM; group headings stick
// to the top while their rows scroll; rows are memoised and re-render only when their data or
// state change. The keyboard order, scrolling to a row and focusing one work on the whole list,
// since positions come from the layout, not from the DOM.
import { forwardRef, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { emitWindow } from '../api/windowEvents';
import { translate, translatePlural } from '../i18n';
import { dateTime, pastRelativeTime } from '../i18n/format';
import { Icon } from '../shell/Icon';
import { InitialsAvatar, useRowListHandle, type RowListHandle } from '../shared';
import { groupAt, layout, windowRange, type ListItem } from './listModel';
import { kNoTicket, labelName, noTicketTitle } from './labels';
import type { Category, MessageRow } from './types';

// A row's room: the sender, subject, preview and pill lines at their full height (the tall row adds
// the account and folder line of search and mixed views).
export const kRowHeight = 96;
export const kRowHeightTall = 114;
export const kHeadHeight = 30;
const kOverscan = 600;
const kNearEnd = 600;

export interface RowContext {
  search: boolean;
  multiFolder: boolean; // views spanning several folders
  folderLine: boolean; // the account and folder line outside search
  isSent: (r: MessageRow) => boolean;
  accountTone: (accountId: number) => { email: string; tone: number } | null;
  folderName: (folderId: number) => string;
  categories: Map<number, Category>;
}

export type ListHandle = RowListHandle;

interface Props {
  items: ListItem[];
  openId: number | null;
  checked: Set<number>;
  picking: boolean;
  long: boolean;
  grouped: boolean;
  ctx: RowContext;
  onRowClick: (id: number, e: React.MouseEvent) => void;
  onCheckbox: (id: number, shift: boolean) => void;
  onContextMenu: (row: MessageRow, x: number, y: number) => void;
  onDragStart: (row: MessageRow, e: React.DragEvent) => void;
  onToggleGroup: (key: string, all: boolean) => void;
  groupTitle: (key: string) => string;
  onNearEnd: () => void;
  footer?: ReactNode;
}

export const MessageList = forwardRef<ListHandle, Props>(function MessageList(p, ref) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const tall = p.ctx.search || p.ctx.folderLine;
  const rowH = tall ? kRowHeightTall : kRowHeight;
  const lay = useMemo(() => layout(p.items, rowH, kHeadHeight), [p.items, rowH]);
  const [a, b] = windowRange(lay, scrollTop, viewport, kOverscan);
  const sticky = p.grouped ? groupAt(lay, scrollTop) : null;
  // A scroll re-renders the list only when it changes which items exist or which heading sticks;
  // most scroll events move the canvas within the overscan and need no work from the page.
  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const top = e.currentTarget.scrollTop;
    const [na, nb] = windowRange(lay, top, viewport, kOverscan);
    const ns = p.grouped ? groupAt(lay, top) : null;
    if (na !== a || nb !== b || ns !== sticky || (lay.height > 0 && top + viewport >= lay.height - kNearEnd)) setScrollTop(top);
  };

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight || 800);
    measure();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const near = useRef(p.onNearEnd);
  near.current = p.onNearEnd;
  useEffect(() => {
    if (lay.height > 0 && scrollTop + viewport >= lay.height - kNearEnd) near.current();
  }, [scrollTop, viewport, lay.height]);

  const indexOf = useCallback((id: number) => lay.items.findIndex((it) => it.kind === 'row' && it.row.id === id), [lay]);

  const scrollToRow = useCallback(
    (id: number) => {
      const el = box.current;
      const i = indexOf(id);
      if (!el || i < 0) return;
      const top = lay.tops[i];
      const stickyRoom = p.grouped ? kHeadHeight : 0;
      if (top - stickyRoom < el.scrollTop) el.scrollTop = Math.max(0, top - stickyRoom);
      else if (top + rowH > el.scrollTop + el.clientHeight) el.scrollTop = top + rowH - el.clientHeight;
      setScrollTop(el.scrollTop);
    },
    [indexOf, lay, rowH, p.grouped],
  );

  useRowListHandle(ref, box, scrollToRow);

  const stickyAt = sticky !== null ? lay.heads.find((i) => (lay.items[i] as Extract<ListItem, { kind: 'head' }>).key === sticky) : undefined;
  const stickyHead = stickyAt !== undefined ? (lay.items[stickyAt] as Extract<ListItem, { kind: 'head' }>) : undefined;

  const cls = ['list-body', p.picking ? 'picking' : '', p.long ? 'long' : '', p.grouped ? 'grouped' : ''].filter(Boolean).join(' ');
  const visible = lay.items.slice(a, b);
  return (
    <div className={cls} ref={box} data-list="mail" role="list" aria-label={translate('mail.messageList')} onScroll={onScroll}>
      {stickyHead && <GroupHead item={stickyHead} sticky title={p.groupTitle(stickyHead.key)} onToggle={p.onToggleGroup} />}
      <div className="list-canvas" ref={(el) => void (el && (el.style.height = `${lay.height}px`))}>
        {visible.map((it, k) => {
          const top = lay.tops[a + k];
          if (it.kind === 'head')
            return (
              <Positioned key={`h:${it.key}`} top={top}>
                <GroupHead item={it} title={p.groupTitle(it.key)} onToggle={p.onToggleGroup} />
              </Positioned>
            );
          return (
            <Positioned key={it.row.id} top={top}>
              <Row
                row={it.row}
                on={it.row.id === p.openId}
                checked={p.checked.has(it.row.id)}
                current={p.openId === null ? false : it.row.id === p.openId}
                ctx={p.ctx}
                height={rowH}
                onClick={p.onRowClick}
                onCheckbox={p.onCheckbox}
                onContextMenu={p.onContextMenu}
                onDragStart={p.onDragStart}
              />
            </Positioned>
          );
        })}
      </div>
      {p.footer}
    </div>
  );
});

// A slot at its place in the canvas. Its transform is written only when the place changes, so
// re-rendering the window touches no style of the slots that stay.
function Positioned({ top, children }: { top: number; children: ReactNode }) {
  const el = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (el.current) el.current.style.transform = `translateY(${top}px)`;
  }, [top]);
  return (
    <div className="list-slot" ref={el}>
      {children}
    </div>
  );
}

function GroupHead({ item, title, sticky, onToggle }: { item: Extract<ListItem, { kind: 'head' }>; title: string; sticky?: boolean; onToggle: (key: string, all: boolean) => void }) {
  return (
    <button
      type="button"
      className={['dgroup', item.collapsed ? 'shut' : '', sticky ? 'sticky' : ''].filter(Boolean).join(' ')}
      data-group={item.key}
      aria-expanded={!item.collapsed}
      tabIndex={sticky ? -1 : 0}
      title={translate(item.collapsed ? 'mail.groupExpand' : 'mail.groupCollapse')}
      onClick={(e) => onToggle(item.key, e.altKey)}
    >
      <Icon name="chevronDown" size={14} />
      <span className="dgroup-name">{title}</span>
      <span className="dgroup-count" aria-label={translatePlural('common.messages', item.count)}>
        {item.count}
      </span>
    </button>
  );
}

interface RowProps {
  row: MessageRow;
  on: boolean;
  checked: boolean;
  current: boolean;
  ctx: RowContext;
  height: number;
  onClick: (id: number, e: React.MouseEvent) => void;
  onCheckbox: (id: number, shift: boolean) => void;
  onContextMenu: (row: MessageRow, x: number, y: number) => void;
  onDragStart: (row: MessageRow, e: React.DragEvent) => void;
}

// One ref callback per row height, so a re-rendered row does not rewrite its style.
const heightRefs = new Map<number, (el: HTMLElement | null) => void>();
function heightRef(h: number): (el: HTMLElement | null) => void {
  let r = heightRefs.get(h);
  if (!r) {
    r = (el) => void (el && (el.style.height = `${h}px`));
    heightRefs.set(h, r);
  }
  return r;
}

const validAddress = (a: string) => /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(a.trim());

function firstRecipient(to: string | undefined): string {
  const first = (to ?? '').split(',')[0]?.trim() ?? '';
  const m = /^"?([^"<]*?)"?\s*<([^>]+)>$/.exec(first);
  return m ? m[1].trim() || m[2] : first;
}

export const Row = memo(function Row({ row, on, checked, current, ctx, height, onClick, onCheckbox, onContextMenu, onDragStart }: RowProps) {
  const sent = ctx.isSent(row);
  const who = sent ? translate('mail.toRecipient', { to: firstRecipient(row.toAddrs) || translate('mail.noRecipient') }) : row.fromName || row.fromAddr;
  const subject = row.subject || translate('mail.noSubject');
  const cats = (row.categories ?? []).map((id) => ctx.categories.get(id)).filter((c): c is Category => !!c);
  const account = ctx.multiFolder ? ctx.accountTone(row.accountId) : null;
  const cls = ['item', on ? 'on' : '', checked ? 'checked' : '', row.seen ? '' : 'unread'].filter(Boolean).join(' ');
  const now = Date.now();
  return (
    <div
      className={cls}
      role="listitem"
      data-id={row.id}
      tabIndex={current ? 0 : -1}
      draggable
      title={translate('mail.dragHint')}
      aria-current={on ? 'true' : undefined}
      ref={heightRef(height)}
      onClick={(e) => onClick(row.id, e)}
      onContextMenu={(e) => {
        e.preventDefault();
        onContextMenu(row, e.clientX, e.clientY);
      }}
      onDragStart={(e) => onDragStart(row, e)}
    >
      <input
        type="checkbox"
        className="rowcheck"
        checked={checked}
        aria-label={translate('mail.selectRow', { subject })}
        onClick={(e) => {
          e.stopPropagation();
          onCheckbox(row.id, e.shiftKey);
        }}
        onChange={() => undefined}
      />
      <InitialsAvatar
        name={row.fromName}
        address={row.fromAddr}
        size="list"
        title={validAddress(row.fromAddr) ? translate('tickets.pcOpen', { name: row.fromName || row.fromAddr }) : undefined}
        onClick={validAddress(row.fromAddr) ? () => emitWindow('person-card', { email: row.fromAddr, name: row.fromName }) : undefined}
      />
      <div className="item-main">
        <div className="item-line">
          {!row.seen && <span className="udot" title={translate('mail.unreadDot')} aria-label={translate('mail.unreadDot')} />}
          {account && (
            <span className={`acc-ini tone${account.tone}`} aria-label={translate('mail.accountAria', { email: account.email })} title={account.email}>
              {account.email.charAt(0).toUpperCase()}
            </span>
          )}
          {row.vip && (
            <span className="vipmark" title={translate('mail.vipSender')} aria-label={translate('mail.vipSender')}>
              <Icon name="vipFilled" size={14} />
            </span>
          )}
          <span className={row.seen ? 'who' : 'who strong'}>{who}</span>
          <span className="when" title={dateTime(row.date, now)}>
            {pastRelativeTime(row.date, now)}
          </span>
        </div>
        <div className="item-line">
          <span className="subj">{subject}</span>
          {cats.slice(0, 2).map((c) => (
            <span key={c.id} className="catchip" title={translate((row.categoriesLocal ?? []).includes(c.id) ? 'mail.categoryTitleLocal' : 'mail.categoryChip', { name: c.name })}>
              {c.name}
            </span>
          ))}
          {cats.length > 2 && (
            <span className="catchip more" title={cats.slice(2).map((c) => c.name).join(', ')}>
              +{cats.length - 2}
            </span>
          )}
          <Marks row={row} />
        </div>
        {ctx.search && (
          <div className="item-where">
            {row.accountEmail} · {row.folderName ? ctx.folderName(row.folderId) || row.folderName : ctx.folderName(row.folderId)} · {matchText(row)}
          </div>
        )}
        {!ctx.search && ctx.folderLine && (
          <div className="item-where">
            {ctx.accountTone(row.accountId)?.email} · {ctx.folderName(row.folderId)}
          </div>
        )}
        <div className="item-prev">
          {row.snippet ? (
            <>
              {row.snippet.before}
              <mark>{row.snippet.hit}</mark>
              {row.snippet.after}
            </>
          ) : (
            row.preview
          )}
        </div>
        <Pills row={row} now={now} />
      </div>
    </div>
  );
});

function matchText(r: MessageRow): string {
  switch (r.matched) {
    case 'address':
      return translate('mail.matchAddress');
    case 'subject':
      return translate('mail.matchSubject');
    case 'body':
      return translate('mail.matchBody');
    case 'attachment':
      return r.attachment ? translate('mail.matchAttachment', { name: r.attachment }) : translate('mail.matchAttachmentAny');
    default:
      return '';
  }
}

export function Marks({ row, withImportance = true }: { row: Partial<Pick<MessageRow, 'importance' | 'answered' | 'forwarded' | 'hasAttachments' | 'label' | 'labelLocal' | 'flagged'>>; withImportance?: boolean }) {
  const mark = (icon: string, title: string, cls = '') => (
    <span className={`mark ${cls}`} title={title} aria-label={title}>
      <Icon name={icon} size={14} />
    </span>
  );
  const label = row.label ?? 0;
  return (
    <span className="marks">
      {withImportance && row.importance === 'high' && mark('important', translate('mail.importanceHigh'), 'hi')}
      {withImportance && row.importance === 'low' && mark('low', translate('mail.importanceLow'))}
      {row.answered && mark('answered', translate('mail.markAnswered'))}
      {row.forwarded && mark('forward', translate('mail.markForwarded'))}
      {row.hasAttachments && mark('paperclip', translate('mail.markAttachments'))}
      {label >= 1 && label <= 5 && (
        <span
          className={`labdot lab${label}`}
          title={translate(row.labelLocal ? 'mail.labelTitleLocal' : 'mail.labelTitle', { name: labelName(label) })}
          aria-label={translate(row.labelLocal ? 'mail.labelTitleLocal' : 'mail.labelTitle', { name: labelName(label) })}
        />
      )}
      {row.flagged && mark('flagFilled', translate('mail.markFlagged'), 'flagged')}
    </span>
  );
}

function Pills({ row, now }: { row: MessageRow; now: number }) {
  const pills: ReactNode[] = [];
  if (row.reminder && row.snoozedUntil)
    pills.push(
      <span key="r" className="pill tone-p2" title={translate('shell.snoozeReminderTitle', { date: dateTime(row.snoozedUntil, now) })}>
        {translate('shell.snoozeReminder')}
      </span>,
    );
  else if (row.snoozedUntil && row.snoozedUntil * 1000 > now)
    pills.push(
      <span key="s" className="pill tone-muted" title={translate('shell.snoozedPillTitle', { date: dateTime(row.snoozedUntil, now) })}>
        {translate('shell.snoozedPill', { date: dateTime(row.snoozedUntil, now) })}
      </span>,
    );
  if (row.ticketId) pills.push(<span key="t" className="pill tone-ok">{translate('mail.ticketPill')}</span>);
  else if (row.noTicketReason && kNoTicket[row.noTicketReason]) {
    const r = kNoTicket[row.noTicketReason];
    pills.push(
      <span key="n" className={`pill tone-${r.tone}`} title={noTicketTitle(row.noTicketReason, row.noTicketNote)}>
        {translate(r.pill)}
      </span>,
    );
  }
  if (row.readElsewhere) pills.push(<span key="e" className="pill tone-muted" title={translate('mail.readElsewhereTitle')}>{translate('mail.readElsewhere')}</span>);
  if (row.hasBody === false) pills.push(<span key="h" className="pill tone-muted" title={translate('mail.headersOnlyTitle')}>{translate('mail.headersOnly')}</span>);
  if (row.localOnly) pills.push(<span key="l" className="pill tone-violet" title={translate('mail.rowLocalOnlyTitle')}>{translate('mail.localOnly')}</span>);
  return pills.length ? <div className="meta">{pills}</div> : null;
}
