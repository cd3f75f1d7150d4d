import { describe, expect, it } from 'vitest';
import { withLanguage } from '../../i18n';
import { configurePatch, filterMatches, loadSummary, quotaState, tableSize } from './table';

describe('folder table sizes', () => {
  it.each([
    [0, 'en', '0 MB'],
    [1000, 'en', '< 0.1 MB'],
    [1000, 'pl', '< 0,1 MB'],
    [104_858, 'en', '0.1 MB'],
    [3_000_000, 'de', '2,9 MB'],
    [10_485_760, 'en', '10 MB'],
    [1_073_741_824, 'en', '1.0 GB'],
    [2_040_109_465, 'pl', '1,9 GB'],
    [10_737_418_240, 'en', '10 GB'],
  ])('%i bytes in %s read %s', (bytes, lang, text) => {
    expect(tableSize(bytes, lang)).toBe(text);
  });
});

describe('quota', () => {
  it('shows 1.9 GB of 2 GB as 95 %, the red tone and the warning', () => {
    expect(quotaState(1.9 * 1024 ** 3, 2 * 1024 ** 3)).toEqual({ pct: 95, fill: 95, tone: 'p1', full: true });
  });
  it.each([
    [74, 'p3'],
    [75, 'p2'],
    [89.9, 'p2'],
    [120, 'p1'],
  ])('%d %% is tone %s', (pct, tone) => {
    const q = quotaState(pct, 100);
    expect(q.tone).toBe(tone);
    expect(q.fill).toBeLessThanOrEqual(100);
  });
});

describe('folder configure patch', () => {
  const f = { id: 1, name: 'Clients', path: 'Clients', parentPath: null };
  it('covers subfolders unless the folder has its own setting for itself only', () => {
    expect(configurePatch(f, true, 'mode', 'full')).toEqual({ mode: 'full', applyToChildren: true });
    expect(configurePatch({ ...f, explicit: true, applyToChildren: false }, true, 'mode', 'headers')).toEqual({ mode: 'headers' });
    expect(configurePatch({ ...f, explicit: true, applyToChildren: true }, true, 'analyze', false)).toEqual({ analyze: false, applyToChildren: true });
    expect(configurePatch(f, false, 'ticketPolicy', 'manual')).toEqual({ ticketPolicy: 'manual' });
  });
});

describe('table filter', () => {
  type N = { folder: { name: string }; children: N[] };
  const leaf = (name: string): N => ({ folder: { name }, children: [] });
  const acme = leaf('Clients/Acme');
  const clients: N = { folder: { name: 'Clients' }, children: [acme, leaf('Clients/Beta')] };
  const inbox = leaf('INBOX');
  it('keeps the ancestors of a match', () => {
    expect([...filterMatches([inbox, clients], 'acme')]).toEqual([acme, clients]);
    expect(filterMatches([inbox, clients], 'zzz').size).toBe(0);
  });
});

describe('load summary', () => {
  it.each([
    [{ loaded: 120 }, 'Loaded 120.'],
    [{ loaded: 5, moved: 3, movedTo: { Archive: 2, Spam: 1 }, flagged: 1 }, 'Loaded 5, rules moved 3 (to: Archive 2, Spam 1), flagged 1.'],
    [{ loaded: 0, moved: 2, failedMoves: 1, headersOnly: 4, cancelled: true }, 'Loaded 0, rules moved 2, couldn’t move 1. Bodies are downloading in the background, newest first. Stopped; the next load resumes where it left off.'],
  ])('%j reads %s', (r, text) => {
    expect(withLanguage('en', () => loadSummary(r))).toBe(text);
  });
});
