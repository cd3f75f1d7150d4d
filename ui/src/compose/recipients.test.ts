import { describe, expect, it } from 'vitest';
import { firstInvalid, freshSuggestions, queryAt, splitAddresses, takeSuggestion } from './recipients';

describe('address fields', () => {
  it('split at separators outside quotes and angle brackets, checking each address', () => {
    const cases: [string, string[], string | null][] = [
      ['"Kowalski, Jan" <jan@firma.pl>; anna@example.com', ['"Kowalski, Jan" <jan@firma.pl>', 'anna@example.com'], null],
      ['a@b.pl,, ;  c@d.com ,', ['a@b.pl', 'c@d.com'], null],
      ['Jan <jan;x@firma.pl>', ['Jan <jan;x@firma.pl>'], 'Jan <jan;x@firma.pl>'],
      ['jan@firma', ['jan@firma'], 'jan@firma'],
      ['jan@firma.', ['jan@firma.'], 'jan@firma.'],
      ['jan kowalski@firma.pl', ['jan kowalski@firma.pl'], 'jan kowalski@firma.pl'],
      ['ok@x.pl, "bad" <no-at>', ['ok@x.pl', '"bad" <no-at>'], '"bad" <no-at>'],
      ['a@sub.firma.pl', ['a@sub.firma.pl'], null],
      ['', [], null],
    ];
    for (const [text, parts, bad] of cases) {
      expect(splitAddresses(text), text).toEqual(parts);
      expect(firstInvalid(text), text).toBe(bad);
    }
  });

  it('ask for suggestions with the part under the cursor', () => {
    expect(queryAt('"Nowak, Ewa" <ewa@x.pl>, kow', 28)).toBe('kow');
    expect(queryAt('"Nowak, Ew', 10)).toBe('"Nowak, Ew');
    expect(queryAt('a@b.pl; jan, anna', 11)).toBe('jan');
  });

  it('take a suggestion in place of the query, quoting names that need it', () => {
    const cases: [string, number, { email: string; name: string }, string, number][] = [
      ['kow', 3, { email: 'jan@firma.pl', name: 'Jan Kowalski' }, 'Jan Kowalski <jan@firma.pl>, ', 29],
      ['a@b.pl, kow', 11, { email: 'jan@firma.pl', name: 'Kowalski, Jan' }, 'a@b.pl, "Kowalski, Jan" <jan@firma.pl>, ', 40],
      ['kow, ewa@x.pl', 3, { email: 'jan@firma.pl', name: 'Jan "JK" K@' }, '"Jan JK K@" <jan@firma.pl>, ewa@x.pl', 28],
      ['x;jan', 5, { email: 'jan@firma.pl', name: 'JAN@firma.pl' }, 'x; jan@firma.pl, ', 17],
      ['jan', 3, { email: 'jan@firma.pl', name: '' }, 'jan@firma.pl, ', 14],
    ];
    for (const [text, cursor, s, want, at] of cases) expect(takeSuggestion(text, cursor, s), text).toEqual({ text: want, cursor: at });
  });

  it('leave out suggestions already in the field, ignoring case', () => {
    const list = [{ email: 'Jan@Firma.pl', name: 'Jan' }, { email: 'ewa@x.pl', name: 'Ewa' }];
    expect(freshSuggestions(list, '"J" <jan@firma.PL>, ew').map((s) => s.email)).toEqual(['ewa@x.pl']);
  });
});
