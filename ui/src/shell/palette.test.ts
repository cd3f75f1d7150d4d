import { beforeEach, describe, expect, it } from 'vitest';
import { fold } from './shortcuts';
import { applyLanguage } from '../i18n';
import { emptyQueryList, loadRecent, queryList, rankEntries, rememberRecent, scoreEntry, scoreText, ticketNumber, ticketSubLine, type PaletteEntry } from './palette';

// A local storage stand-in for the recent list.
beforeEach(() => {
  const data = new Map<string, string>();
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
});

const entry = (key: string, label: string, group: PaletteEntry['group'] = 'actions', sub?: string): PaletteEntry => ({
  key,
  group,
  label,
  sub,
  target: { kind: key.startsWith('folder:') ? 'folder' : key.startsWith('ticket:') ? 'ticket' : 'action', id: key },
  run: () => undefined,
});

describe('palette', () => {
  it('scores word starts above inner matches and needs every word', () => {
    const cases: [string, string, number][] = [
      ['Synchronizuj teraz', 'sync', 3],
      ['Synchronizuj teraz', 'teraz', 2],
      ['Ustawienia', 'staw', 1],
      ['Lewy panel: schowaj', 'panel schowaj', 4],
      ['Szukaj „faktura”', 'faktura', 2],
      ['Łódź (biuro)', 'lodz biuro', 5],
      ['Zgłoszenia', 'zgloszenia', 3],
      ['Zgłoszenia', 'xyz', 0],
      ['Zgłoszenia', 'zgl xyz', 0],
    ];
    for (const [text, q, want] of cases) expect(scoreText(text, q), `${text} / ${q}`).toBe(want);
    expect(fold('ŁÓDŹ Żółć')).toBe('lodz zolc');
    // A sub-line match counts one less than the same match in the label.
    expect(scoreEntry({ label: 'INBOX', sub: 'biuro@example.com' }, 'biuro')).toBe(1);
  });

  it('puts recently chosen entries first, newest first, then by score', () => {
    const a = entry('act:a', 'Sync now');
    const b = entry('act:b', 'Synced folders');
    const c = entry('act:c', 'Resync all');
    rememberRecent(c);
    expect(rankEntries([a, b, c], 'sync', loadRecent()).map((e) => e.key)).toEqual(['act:c', 'act:a', 'act:b']);
  });

  it('keeps at most eight recent choices without duplicates and skips "search all"', () => {
    for (let i = 0; i < 10; i++) rememberRecent(entry(`act:${i}`, `Action ${i}`));
    rememberRecent(entry('act:3', 'Action 3'));
    rememberRecent(entry('act:searchall', 'Search all'));
    const recent = loadRecent();
    expect(recent.map((r) => r.key)).toEqual(['act:3', 'act:9', 'act:8', 'act:7', 'act:6', 'act:5', 'act:4', 'act:2']);
    localStorage.setItem('quillmar.palette.recent', '{"broken"');
    expect(loadRecent()).toEqual([]);
  });

  it('drops a recent folder that is no longer offered, and keeps folders out of the empty list', () => {
    const folder = entry('folder:7', 'Faktury', 'folders');
    rememberRecent(folder);
    rememberRecent(entry('ticket:5', 'Umowa'));
    const revive = (r: { key: string; label: string }) => (r.key.startsWith('ticket:') ? entry(r.key, r.label, 'tickets') : null);
    const sync = entry('act:sync', 'Sync');
    expect(emptyQueryList([sync, folder], loadRecent(), revive).map((e) => `${e.group}:${e.key}`)).toEqual(['recent:ticket:5', 'recent:folder:7', 'actions:act:sync']);
    // The folder was deleted: it is gone from the recent entries too.
    expect(emptyQueryList([sync], loadRecent(), revive).map((e) => e.key)).toEqual(['ticket:5', 'act:sync']);
  });

  it('orders a query: fixed entries, results, at most six folders, recent ones in front', () => {
    const folders = Array.from({ length: 8 }, (_, i) => entry(`folder:${i}`, `Faktury ${i}`, 'folders'));
    const action = entry('act:x', 'Faktury: pokaż');
    const result = entry('ticket:1', 'Faktury za maj', 'tickets');
    rememberRecent(folders[7]);
    const list = queryList([...folders, action], [result], 'faktury', loadRecent());
    expect(list[0]).toMatchObject({ key: 'folder:7', group: 'recent' });
    expect(list.slice(1, 3).map((e) => e.key)).toEqual(['act:x', 'ticket:1']);
    expect(list.filter((e) => e.group === 'folders')).toHaveLength(5);
  });

  it('gives a found ticket its number, sender and status in the page’s language', () => {
    const cases: [string, Parameters<typeof ticketSubLine>[0], string][] = [
      ['en', { id: 9, number: 5, contactName: 'Anna', clientEmail: 'a@x.example', status: 'waiting' }, '#5 · Anna · Waiting on customer'],
      ['de', { id: 9, clientEmail: 'a@x.example', status: 'closed' }, '#9 · a@x.example · Geschlossen'],
      ['pl', { id: 9, number: 7, status: 'new' }, '#7 · Nowe'],
    ];
    for (const [lang, t, want] of cases) {
      applyLanguage(lang as 'en');
      expect(ticketSubLine(t), lang).toBe(want);
    }
    applyLanguage('pl');
  });

  it('looks up a ticket by a short number with or without "#"', () => {
    expect(['#5', '5', ' 42 ', '#', 'a5', '5a'].map(ticketNumber)).toEqual([5, 5, 42, null, null, null]);
  });
});
