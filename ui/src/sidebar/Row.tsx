// One sidebar row: the button that opens its selection, the "⋯" menu button, and the row props
// of the preferences provider (reordering, context menu, Alt+Arrow).
import type { DragEvent, ReactNode } from 'react';
import { translate } from '../i18n';
import { useSidebarPrefs, type RowEntry } from './SidebarPrefsProvider';

interface Props {
  entry: RowEntry;
  name: string;
  title?: string;
  className?: string;
  on?: boolean;
  indent?: number;
  before?: ReactNode;
  children: ReactNode;
  onOpen: () => void;
  drop?: Record<string, (e: DragEvent) => void>;
  level?: number;
  expanded?: boolean;
  data?: Record<string, string | number>;
  after?: ReactNode;
}

// A row's name and what follows it (its counter, a mark), laid out together: the counter's parts
// give way, or the counter moves under the name, before a word of the name would break. The main
// navigation's rows use it with their own label class.
export function RowText({ name, nameClass = 'sb-name', children }: { name: ReactNode; nameClass?: string; children?: ReactNode }) {
  return (
    <span className="sb-body">
      <span className={nameClass}>{name}</span>
      {children}
    </span>
  );
}

export function Row({ entry, name, title, className, on, indent, before, children, onOpen, drop, level, expanded, data, after }: Props) {
  const p = useSidebarPrefs();
  const rp = p.rowProps(entry);
  const dnd = p.dndClass(entry.scope, entry.key);
  return (
    <div
      className={`sb-line ${dnd}`}
      role={level !== undefined ? 'treeitem' : undefined}
      aria-level={level !== undefined ? level + 1 : undefined}
      aria-expanded={expanded}
      aria-selected={level !== undefined ? !!on : undefined}
      {...drop}
      ref={(el) => {
        // Through the style object: the page's policy allows no style markup.
        if (el && indent !== undefined) el.style.paddingLeft = `${indent}px`;
      }}
    >
      {before}
      <button
        type="button"
        className={`sb-row${on ? ' on' : ''}${className ? ` ${className}` : ''}`}
        aria-current={on ? 'true' : undefined}
        title={title}
        {...rp}
        {...data}
        onClick={onOpen}
      >
        {children}
      </button>
      {after}
      <button
        type="button"
        className="icon-btn sb-more"
        title={translate('common.more')}
        aria-label={translate('sidebar.moreFor', { name })}
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          p.openMenu(r.left, r.bottom, entry);
        }}
      >
        ⋯
      </button>
    </div>
  );
}
