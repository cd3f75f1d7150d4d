// The list filter menu, its date range block and the active-filter chips.
import { useState } from 'react';
import { translate } from '../i18n';
import { Icon } from '../shell/Icon';
import { monthGrid, shiftMonth, type Month } from './calendar';
import { dateBound, dayText, midnight, nextMidnight, presetRange, readDate, type DatePreset, type Ymd } from './dates';
import { labelName } from './labels';
import { activeParts } from './listModel';
import { Menu } from './Menu';
import type { Category, MailFilter } from './types';

const kFlags: [keyof MailFilter, string][] = [
  ['flagged', 'mail.filterFlagged'],
  ['unread', 'mail.filterUnread'],
  ['important', 'mail.filterImportant'],
  ['attachments', 'mail.filterAttachments'],
  ['vip', 'mail.filterVip'],
];

const kPresets: [DatePreset, string][] = [
  ['last7', 'mail.last7Days'],
  ['last30', 'mail.last30Days'],
  ['olderYear', 'mail.olderThanYear'],
  ['older3', 'mail.olderThan3Years'],
  ['older5', 'mail.olderThan5Years'],
];

function without<T extends object>(o: T, ...keys: (keyof T)[]): T {
  const c = { ...o };
  for (const k of keys) delete c[k];
  return c;
}

// The pop-up calendar of a date field: opens on the month given, marks today and the chosen
// day, and hands back the day clicked.
function Calendar({ start, chosen, onPick }: { start: Month; chosen: Ymd | null; onPick: (d: Ymd) => void }) {
  const [month, setMonth] = useState(start);
  const names = translate('mail.months').split(',');
  const weekdays = translate('mail.weekdays').split(',');
  const t = new Date();
  const today = { y: t.getFullYear(), m: t.getMonth() + 1, d: t.getDate() };
  const same = (a: Ymd | null, d: number) => !!a && a.y === month.y && a.m === month.m && a.d === d;
  const step = (n: number, key: string, text: string) => (
    <button type="button" className="icon-btn" title={translate(key)} aria-label={translate(key)} onClick={() => setMonth((m) => shiftMonth(m, n))}>
      {text}
    </button>
  );
  return (
    <div className="calendar" role="group" aria-label={translate('mail.calendar')}>
      <div className="cal-head">
        {step(-12, 'mail.prevYear', '«')}
        {step(-1, 'mail.prevMonth', '‹')}
        <span className="cal-title">
          {names[month.m - 1] ?? month.m} {month.y}
        </span>
        {step(1, 'mail.nextMonth', '›')}
        {step(12, 'mail.nextYear', '»')}
      </div>
      <table>
        <thead>
          <tr>
            {weekdays.map((w) => (
              <th key={w} scope="col">
                {w}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {monthGrid(month).map((week, i) => (
            <tr key={i}>
              {week.map((d, j) => (
                <td key={j}>
                  {d !== null && (
                    <button
                      type="button"
                      className={['cal-day', same(today, d) ? 'today' : '', same(chosen, d) ? 'on' : ''].filter(Boolean).join(' ')}
                      aria-pressed={same(chosen, d)}
                      aria-current={same(today, d) ? 'date' : undefined}
                      onClick={() => onPick({ y: month.y, m: month.m, d })}
                    >
                      {d}
                    </button>
                  )}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function DateField({ bound, value, onApply }: { bound: 'from' | 'to'; value: number | undefined; onApply: (v: number | undefined) => void }) {
  const shown = value === undefined ? '' : dayText(bound === 'to' ? value - 1 : value);
  const [text, setText] = useState(shown);
  const [bad, setBad] = useState(false);
  const [last, setLast] = useState(shown);
  const [calendar, setCalendar] = useState(false);
  if (shown !== last) {
    setLast(shown);
    setText(shown);
    setBad(false);
  }
  const name = translate(bound === 'from' ? 'mail.dateFrom' : 'mail.dateTo');
  const label = name.toLowerCase();
  const apply = () => {
    if (!text.trim()) {
      setBad(false);
      onApply(undefined);
      return;
    }
    const v = dateBound(text, bound);
    if (v === null) {
      setBad(true);
      return;
    }
    setBad(false);
    setText(dayText(bound === 'to' ? v - 1 : v));
    onApply(v);
  };
  const chosen = readDate(text, bound);
  const now = new Date();
  const pick = (d: Ymd) => {
    setCalendar(false);
    setBad(false);
    const v = bound === 'from' ? midnight(d) : nextMidnight(d);
    setText(dayText(bound === 'to' ? v - 1 : v));
    onApply(v);
  };
  return (
    <div className="datefield">
      <label>
        <span>{name}</span>
        <input
          type="text"
          className={bad ? 'invalid' : undefined}
          aria-invalid={bad}
          title={bad ? translate('mail.dateBad') : undefined}
          placeholder={translate('mail.datePlaceholder')}
          aria-label={translate('mail.dateFieldAria', { label })}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={apply}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              apply();
            }
          }}
        />
      </label>
      <button
        type="button"
        className={calendar ? 'icon-btn on' : 'icon-btn'}
        title={translate('mail.pickFromCalendar')}
        aria-label={translate('mail.calendarFieldAria', { label })}
        aria-expanded={calendar}
        onClick={() => setCalendar((c) => !c)}
      >
        <Icon name="calendar" size={16} />
      </button>
      {calendar && <Calendar start={chosen ? { y: chosen.y, m: chosen.m } : { y: now.getFullYear(), m: now.getMonth() + 1 }} chosen={chosen} onPick={pick} />}
    </div>
  );
}

export function FilterMenu({ filter, setFilter, categories }: { filter: MailFilter; setFilter: (f: MailFilter) => void; categories: Category[] }) {
  const n = activeParts(filter);
  const title = translate('mail.listFilters');
  return (
    <Menu
      label={
        <>
          <Icon name="filter" />
          {n > 0 && <span className="cnt">{n}</span>}
        </>
      }
      ariaLabel={n > 0 ? translate('mail.filtersOn', { title, n }) : title}
      title={n > 0 ? translate('mail.filtersOn', { title, n }) : title}
      className="icon-btn"
      pressed={n > 0}
    >
      {() => (
        <div className="filtermenu">
          {kFlags.map(([k, label]) => (
            <label key={k} className="check">
              <input type="checkbox" checked={!!filter[k]} onChange={(e) => setFilter(e.target.checked ? { ...filter, [k]: true } : without(filter, k))} /> {translate(label)}
            </label>
          ))}
          <label className="check">
            <input type="checkbox" checked={filter.label !== undefined} onChange={(e) => setFilter(e.target.checked ? { ...filter, label: 0 } : without(filter, 'label'))} /> {translate('mail.withLabel')}
          </label>
          {filter.label !== undefined && (
            <div className="labelchoice" role="radiogroup" aria-label={translate('mail.whichLabel')}>
              <button type="button" role="radio" aria-checked={filter.label === 0} className={filter.label === 0 ? 'chip on' : 'chip'} onClick={() => setFilter({ ...filter, label: 0 })}>
                {translate('mail.anyLabel')}
              </button>
              {[1, 2, 3, 4, 5].map((l) => (
                <button key={l} type="button" role="radio" aria-checked={filter.label === l} className={filter.label === l ? 'chip on' : 'chip'} title={labelName(l)} aria-label={labelName(l)} onClick={() => setFilter({ ...filter, label: l })}>
                  <span className={`labdot lab${l}`} />
                </button>
              ))}
            </div>
          )}
          {categories.length > 0 && (
            <fieldset>
              <legend>{translate('mail.categoryFilter')}</legend>
              {categories.map((c) => {
                const on = (filter.categories ?? []).includes(c.id);
                return (
                  <label key={c.id} className="check">
                    <input
                      type="checkbox"
                      checked={on}
                      onChange={() => {
                        const next = on ? (filter.categories ?? []).filter((x) => x !== c.id) : [...(filter.categories ?? []), c.id];
                        setFilter(next.length ? { ...filter, categories: next } : without(filter, 'categories'));
                      }}
                    />{' '}
                    {c.name}
                  </label>
                );
              })}
            </fieldset>
          )}
          <fieldset className="dateblock">
            <legend>{translate('mail.messageDate')}</legend>
            <select
              aria-label={translate('mail.datePresetAria')}
              value=""
              onChange={(e) => {
                if (!e.target.value) return;
                const r = presetRange(e.target.value as DatePreset);
                setFilter({ ...without(filter, 'dateFrom', 'dateTo'), ...r });
              }}
            >
              <option value="">{translate('mail.datePreset')}</option>
              {kPresets.map(([p, label]) => (
                <option key={p} value={p}>
                  {translate(label)}
                </option>
              ))}
            </select>
            <DateField bound="from" value={filter.dateFrom} onApply={(v) => setFilter(v === undefined ? without(filter, 'dateFrom') : { ...filter, dateFrom: v })} />
            <DateField bound="to" value={filter.dateTo} onApply={(v) => setFilter(v === undefined ? without(filter, 'dateTo') : { ...filter, dateTo: v })} />
            <p className="hint">{translate('mail.dateHint')}</p>
          </fieldset>
          {n > 0 && (
            <button type="button" className="link" onClick={() => setFilter({})}>
              {translate('mail.clearFilters')}
            </button>
          )}
        </div>
      )}
    </Menu>
  );
}

export function FilterChips({ filter, setFilter, categories, hideLabel }: { filter: MailFilter; setFilter: (f: MailFilter) => void; categories: Category[]; hideLabel: boolean }) {
  const chips: { key: string; text: string; title: string; remove: () => void }[] = [];
  const rm = translate('mail.removeFilter');
  for (const [k, label] of kFlags) if (filter[k]) chips.push({ key: k, text: translate(label), title: rm, remove: () => setFilter(without(filter, k)) });
  if (filter.label !== undefined && !hideLabel)
    chips.push({ key: 'label', text: filter.label === 0 ? translate('mail.withLabel') : labelName(filter.label), title: rm, remove: () => setFilter(without(filter, 'label')) });
  for (const id of filter.categories ?? []) {
    const c = categories.find((x) => x.id === id);
    chips.push({
      key: `c${id}`,
      text: translate('mail.categoryChip', { name: c ? c.name : translate('mail.categoryDeleted') }),
      title: translate('mail.removeCategoryFilter'),
      remove: () => {
        const next = (filter.categories ?? []).filter((x) => x !== id);
        setFilter(next.length ? { ...filter, categories: next } : without(filter, 'categories'));
      },
    });
  }
  if (filter.dateFrom !== undefined || filter.dateTo !== undefined) {
    const from = filter.dateFrom !== undefined ? dayText(filter.dateFrom) : null;
    const to = filter.dateTo !== undefined ? dayText(filter.dateTo - 1) : null;
    const dates = from && to ? translate('mail.dateChip', { dates: `${from} – ${to}` }) : from ? translate('mail.dateSince', { date: from }) : translate('mail.dateUntil', { date: to ?? '' });
    chips.push({ key: 'date', text: dates, title: translate('mail.removeDateFilter'), remove: () => setFilter(without(filter, 'dateFrom', 'dateTo')) });
  }
  if (!chips.length) return null;
  return (
    <div className="filterchips">
      {chips.map((c) => (
        <button key={c.key} type="button" className="chip on" title={c.title} onClick={c.remove}>
          {c.text} ×
        </button>
      ))}
    </div>
  );
}
