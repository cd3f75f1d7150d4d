// One address row: the text with its check and the suggestions from the client directory.
import { useEffect, useRef, useState } from 'react';
import { clients } from '../api';
import { translate } from '../i18n';
import { firstInvalid, freshSuggestions, queryAt, takeSuggestion, type Suggestion } from './recipients';

interface Props {
  id: string;
  label: string;
  value: string;
  onChange: (v: string) => void;
  // The error shows once the row lost focus or a send was attempted.
  visited: boolean;
  onVisit: () => void;
  placeholder?: string;
  disabled?: boolean;
  autoFocus?: boolean;
}

export function RecipientField(p: Props) {
  const [list, setList] = useState<Suggestion[]>([]);
  const [hi, setHi] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const asked = useRef(0);
  const bad = firstInvalid(p.value);
  const error = p.visited && bad ? translate('compose.badAddress', { address: bad }) : null;

  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const lookUp = (text: string, cursor: number) => {
    if (timer.current) clearTimeout(timer.current);
    const q = queryAt(text, cursor);
    if (q.length < 2) {
      setList([]);
      return;
    }
    const n = ++asked.current;
    timer.current = setTimeout(() => {
      clients
        .recipientsSuggest(q)
        .then((r: Suggestion[]) => {
          if (n !== asked.current) return;
          setList(freshSuggestions(Array.isArray(r) ? r : [], text));
          setHi(0);
        })
        .catch(() => n === asked.current && setList([]));
    }, 120);
  };

  const take = (s: Suggestion) => {
    const el = input.current;
    const cursor = el?.selectionStart ?? p.value.length;
    const r = takeSuggestion(p.value, cursor, s);
    p.onChange(r.text);
    setList([]);
    asked.current++;
    requestAnimationFrame(() => {
      el?.focus();
      el?.setSelectionRange(r.cursor, r.cursor);
    });
  };

  const listId = `${p.id}-suggest`;
  return (
    <div className="compose-row recipient">
      <label htmlFor={p.id}>{p.label}</label>
      <div className="recipient-box">
        <input
          id={p.id}
          ref={input}
          type="text"
          autoComplete="off"
          autoFocus={p.autoFocus}
          value={p.value}
          disabled={p.disabled}
          placeholder={p.placeholder}
          aria-invalid={!!error}
          aria-autocomplete="list"
          aria-expanded={list.length > 0}
          aria-controls={list.length ? listId : undefined}
          onChange={(e) => {
            p.onChange(e.target.value);
            lookUp(e.target.value, e.target.selectionStart ?? e.target.value.length);
          }}
          onBlur={() => {
            p.onVisit();
            setList([]);
          }}
          onKeyDown={(e) => {
            if (!list.length) return;
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              setHi((h) => (h + (e.key === 'ArrowDown' ? 1 : list.length - 1)) % list.length);
            } else if (e.key === 'Enter' || e.key === 'Tab') {
              e.preventDefault();
              take(list[hi] ?? list[0]);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setList([]);
            }
          }}
        />
        {list.length > 0 && (
          <ul className="suggest-list" id={listId} role="listbox" aria-label={translate('compose.suggestions')}>
            {list.map((s, i) => (
              <li
                key={s.email}
                role="option"
                aria-selected={i === hi}
                className={i === hi ? 'on' : undefined}
                onMouseDown={(e) => {
                  e.preventDefault();
                  take(s);
                }}
              >
                <b>{s.name || s.email}</b>
                {s.vip && <span className="vip-mark"> ★</span>}
                <span className="suggest-sub">{[s.email, s.company].filter(Boolean).join(' · ')}</span>
              </li>
            ))}
          </ul>
        )}
        {error && <div className="field-err" role="alert">{error}</div>}
      </div>
    </div>
  );
}
