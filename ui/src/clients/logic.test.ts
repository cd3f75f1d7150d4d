import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { fnv1a } from '../shared';
import { companyTickets, composerAddress, parseDomains, parseSla, personAddresses, slaFields, vipDoneText, vipMoreText, type TicketRow } from './logic';

describe('company domains as typed', () => {
  it.each([
    ['@Firma.PL; firma.com', ['firma.pl', 'firma.com']],
    ['  a.pl,b.pl ,, c.pl\n d.pl\t', ['a.pl', 'b.pl', 'c.pl', 'd.pl']],
    ['@@x.pl', ['x.pl']],
    [' ;, ', []],
  ])('%j → %j', (text, want) => expect(parseDomains(text)).toEqual(want));
});

describe('own reply times', () => {
  const fields = (f: Partial<Record<'1' | '2' | '3' | '4', string>>) => ({ '1': '', '2': '', '3': '', '4': '', ...f });

  it.each([
    ['0', '2', 'High'],
    ['2.5', '3', 'Normal'],
    ['-5', '1', 'Critical'],
    ['1e3', '4', 'Low'],
    ['abc', '2', 'High'],
  ])('refuses %j for one level and names that level', (value, level, name) => {
    const r = withLanguage('en', () => parseSla(fields({ '1': '60', [level]: value })));
    expect(r).toMatchObject({ level });
    expect('error' in r && r.error).toBe(`Response time (${name}) must be a positive number of minutes.`);
  });

  it('sends null when all four are empty and only the filled ones otherwise', () => {
    expect(parseSla(fields({ '2': '  ' }))).toEqual({ sla: null });
    expect(parseSla(fields({ '1': ' 30 ', '4': '2880' }))).toEqual({ sla: { '1': 30, '4': 2880 } });
  });

  it('fills the form from the stored times', () => {
    expect(slaFields({ '1': 30, '3': 240 })).toEqual({ '1': '30', '2': '', '3': '240', '4': '' });
    expect(slaFields(null)).toEqual({ '1': '', '2': '', '3': '', '4': '' });
  });
});

describe('the address line the composer gets', () => {
  it.each([
    ['Anna Nowak', 'anna@x.pl', 'Anna Nowak <anna@x.pl>'],
    ['', 'anna@x.pl', 'anna@x.pl'],
    ['ANNA@X.PL', 'anna@x.pl', 'anna@x.pl'],
    ['Nowak, Anna', 'anna@x.pl', '"Nowak, Anna" <anna@x.pl>'],
    ['Anna "Ania" Nowak', 'anna@x.pl', '"Anna \\"Ania\\" Nowak" <anna@x.pl>'],
    ['Biuro (Kraków)', 'b@x.pl', '"Biuro (Kraków)" <b@x.pl>'],
    ['a\\b; c', 'c@x.pl', '"a\\\\b; c" <c@x.pl>'],
    ['Jan <boss>', 'j@x.pl', '"Jan <boss>" <j@x.pl>'],
    ['jan@other.pl', 'j@x.pl', '"jan@other.pl" <j@x.pl>'],
  ])('%j / %s → %s', (name, email, want) => expect(composerAddress(name, email)).toBe(want));
});

describe('person addresses', () => {
  it('lists the main address first, lower-cased, without repeats', () => {
    expect(personAddresses('Anna@X.pl', ['anna@x.pl', ' A.Nowak@Y.pl ', 'a.nowak@y.pl', ''])).toEqual(['anna@x.pl', 'a.nowak@y.pl']);
  });
});

describe('a company’s tickets under the two selects', () => {
  const t = (id: number, status: string, priority: number, lastMessageAt: number): TicketRow => ({ id, status, priority, lastMessageAt, subject: `#${id}` });
  const rows = [t(1, 'closed', 1, 900), t(2, 'open', 3, 100), t(3, 'waiting', 1, 500), t(4, 'new', 0, 300), t(5, 'closed', 3, 950)];
  it.each([
    ['', null, [3, 4, 2, 5, 1]],
    ['active', null, [3, 4, 2]],
    ['closed', null, [5, 1]],
    ['', 1, [3, 1]],
    ['active', 0, [4]],
    ['waiting', 3, []],
  ] as const)('status %j priority %j → %j', (status, priority, want) => expect(companyTickets(rows, status, priority).map((r) => r.id)).toEqual(want));
});

describe('VIP import texts', () => {
  it('names the rest beyond the 200 listed in the language’s number format', () => {
    expect(vipMoreText(200)).toBeNull();
    expect(withLanguage('en', () => vipMoreText(5000))).toBe('…and 4,800 more');
    expect(withLanguage('de', () => vipMoreText(5000))).toBe('…und 4.800 weitere');
  });
  it('adds unchanged and skipped only when there are some', () => {
    expect(withLanguage('en', () => vipDoneText({ created: 2, updated: 1, unchanged: 0, skipped: 0 }))).toBe('Done: 2 new contacts, 1 marked as VIP.');
    expect(withLanguage('en', () => vipDoneText({ created: 0, updated: 3, unchanged: 4, skipped: 1 }))).toBe('Done: 0 new contacts, 3 marked as VIP, 4 unchanged, 1 skipped.');
  });
  it('counts new contacts in the plural form of each language', () => {
    const done = (created: number) => ({ created, updated: 0, unchanged: 0, skipped: 0 });
    expect(withLanguage('en', () => vipDoneText(done(1)))).toBe('Done: 1 new contact, 0 marked as VIP.');
    expect(withLanguage('de', () => vipDoneText(done(1)))).toBe('Fertig: 1 neuer Kontakt, 0 als VIP markiert.');
    expect(withLanguage('pl', () => [1, 3, 5].map((n) => vipDoneText(done(n))))).toEqual([
      'Gotowe: 1 nowa osoba, oznaczone jako VIP 0.',
      'Gotowe: 3 nowe osoby, oznaczone jako VIP 0.',
      'Gotowe: 5 nowych osób, oznaczone jako VIP 0.',
    ]);
  });
});

describe('avatar colour key', () => {
  it('hashes a character outside the basic plane as one code point', () => {
    // U+1F600 as one code point 0x1F600, not as its two UTF-16 halves.
    const expected = Math.imul(2166136261 ^ 0x1f600, 16777619) >>> 0;
    expect(fnv1a('😀')).toBe(expected);
    expect(fnv1a('😀')).not.toBe(Math.imul(Math.imul(2166136261 ^ 0xd83d, 16777619) ^ 0xde00, 16777619) >>> 0);
  });
});
