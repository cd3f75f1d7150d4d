import { useEffect, useRef, useState } from 'react';
import { translate } from '../i18n';
import { displayOf, overlayState, sheetMatches, ShortcutTable, type SheetGroup } from './shortcuts';

const kGroups: [SheetGroup, string][] = [
  ['mail', 'shell.kGroupMail'],
  ['tickets', 'shell.kGroupTickets'],
  ['compose', 'shell.kGroupCompose'],
  ['general', 'shell.kGroupGeneral'],
];

// The list of keyboard shortcuts with its search.
export function ShortcutSheet({ onClose }: { onClose: () => void }) {
  const [query, setQuery] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const queryRef = useRef(query);
  queryRef.current = query;

  useEffect(() => {
    overlayState.sheetOpen = true;
    const before = document.activeElement as HTMLElement | null;
    input.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || (e.key === '?' && queryRef.current === '')) {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      overlayState.sheetOpen = false;
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, [onClose]);

  const groups = kGroups
    .map(([id, label]) => ({ id, label, rows: ShortcutTable.filter((s) => s.groups.includes(id) && sheetMatches(s, query)) }))
    .filter((g) => g.rows.length > 0);

  return (
    <div className="kbd-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="kbd-dialog" role="dialog" aria-modal="true" aria-label={translate('shell.shortcutsTitle')}>
        <div className="kbd-head">
          <h2>{translate('shell.shortcutsTitle')}</h2>
          <button type="button" className="icon-btn" aria-label={translate('common.close')} onClick={onClose}>
            ×
          </button>
        </div>
        <input
          ref={input}
          className="kbd-search search"
          type="search"
          placeholder={translate('shell.kSearch')}
          aria-label={translate('shell.kSearch')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <p className="kbd-note">{translate('shell.shortcutsNote')}</p>
        <div className="kbd-groups">
          {groups.length === 0 && <p className="empty-state">{translate('shell.kNoMatch', { query })}</p>}
          {groups.map((g) => (
            <section key={g.id}>
              <h3>{translate(g.label)}</h3>
              {g.rows.map((s) => (
                <div className="kbd-row" key={s.id} data-shortcut={s.id}>
                  <span className="kbd-keys">
                    {displayOf(s).map((alt, i) => (
                      <span className="kbd-alt" key={i}>
                        {i > 0 && <span className="kbd-sep">/</span>}
                        {alt.map((cap, j) => (
                          <kbd key={j}>{cap}</kbd>
                        ))}
                      </span>
                    ))}
                  </span>
                  <span className="kbd-label">{translate(s.label)}</span>
                </div>
              ))}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
