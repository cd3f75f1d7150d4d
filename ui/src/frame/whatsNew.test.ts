import { describe, expect, it } from 'vitest';
import { galleryScope } from './AppContext';
import { kReleaseNotes, notesFor, parseVersion, whatsNewDecision } from './whatsNew';

describe("What's New", () => {
  it('decides once from the running and the stored version', () => {
    const cases: [string | null, string | null, boolean, { open: boolean; store: string | null }][] = [
      [null, null, true, { open: false, store: null }],
      ['0.1.33', null, false, { open: false, store: '0.1.33' }],
      ['0.1.33', null, true, { open: true, store: '0.1.33' }],
      ['0.1.33', 'garbage', true, { open: true, store: '0.1.33' }],
      ['0.1.33', '0.1.32', false, { open: true, store: '0.1.33' }],
      ['0.1.33', 'v0.1.9', true, { open: true, store: '0.1.33' }],
      ['0.1.33', '0.2', true, { open: false, store: '0.1.33' }],
      ['0.1.33', '0.1.33', true, { open: false, store: null }],
    ];
    for (const [running, seen, account, want] of cases) expect(whatsNewDecision(running, seen, account), `${running} ${seen} ${account}`).toEqual(want);
    expect(parseVersion('v1')).toEqual([1, 0, 0]);
    expect(parseVersion('1.2.3.4')).toBeNull();
  });

  it('holds ten entries, 0.1.24 to 0.1.33, each in three languages', () => {
    expect(kReleaseNotes.map((n) => n.version)).toEqual(Array.from({ length: 10 }, (_, i) => `0.1.${33 - i}`));
    for (const n of kReleaseNotes) {
      expect(n.date).toMatch(/^2026-11-(18|19|20)$/);
      expect(n.items.pl.length).toBeGreaterThan(0);
      expect(n.items.en.length).toBe(n.items.pl.length);
      expect(n.items.de.length).toBe(n.items.pl.length);
    }
  });

  it('shows the entries up to the running version, newest first, and says when its own is missing', () => {
    expect(notesFor('0.1.30').entries.map((n) => n.version)).toEqual(['0.1.30', '0.1.29', '0.1.28', '0.1.27', '0.1.26', '0.1.25', '0.1.24']);
    expect(notesFor('0.1.30').missing).toBe(false);
    expect(notesFor('0.1.40')).toMatchObject({ missing: true });
    expect(notesFor('0.1.40').entries[0].version).toBe('0.1.33');
    // Older than every entry: all of them.
    expect(notesFor('0.0.1').entries).toHaveLength(10);
  });
});

describe('gallery requests', () => {
  it('read the scope of a quillmar:gallery detail', () => {
    expect(galleryScope({ kind: 'folder', id: 4 })).toEqual({ kind: 'folder', id: 4 });
    expect(galleryScope({ kind: 'person', address: '  Anna@Example.COM ' })).toEqual({ kind: 'person', address: 'anna@example.com' });
    for (const odd of [null, 'all', { kind: 'folder' }, { kind: 'person', address: '  ' }, { kind: 'other', id: 1 }]) expect(galleryScope(odd)).toEqual({ kind: 'all' });
  });
});
