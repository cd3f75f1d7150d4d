// The knowledge pages' rules: the row preview, which account entries replace a profile entry, the
// sentence the delete question adds, and when the editor may save.
import { describe, expect, it } from 'vitest';
import { canSaveEntry, ownVersions, previewOf, removalLines, type KnowledgeEntry } from './knowledge/knowledgeModel';

const entry = (over: Partial<KnowledgeEntry>): KnowledgeEntry => ({ id: 1, accountId: null, title: 'Price list', body: '', updatedAt: 0, ...over });

describe('knowledge rows and editor', () => {
  it('previews one line cut at 180 characters', () => {
    expect(previewOf('  Opening\n\nhours:\t8–16  ')).toBe('Opening hours: 8–16');
    expect(previewOf('x'.repeat(180))).toBe('x'.repeat(180));
    expect(previewOf('x'.repeat(181))).toBe(`${'x'.repeat(180)}…`);
  });

  it('finds the account entries of the same title, case and spaces aside', () => {
    const all = [entry({}), entry({ id: 2, accountId: 3, accountEmail: 'a@x', title: 'price  LIST' }), entry({ id: 3, accountId: 4, accountEmail: 'b@x', title: 'Prices' })];
    expect(ownVersions(all[0], all)).toEqual(['a@x']);
  });

  it('says what a deletion leaves', () => {
    const cases: [Partial<KnowledgeEntry>, string[]][] = [
      [{ overrides: 0 }, ['compose.knRemoveAll']],
      [{ overrides: 2 }, ['compose.knRemoveAll', 'compose.knRemoveKeep']],
      [{ accountId: 3, accountEmail: 'a@x', overrides: 1 }, ['compose.knRemoveOverride']],
      [{ accountId: 3, accountEmail: 'a@x', overrides: 0 }, ['compose.knRemoveFrom']],
    ];
    for (const [over, keys] of cases) expect(removalLines(entry(over)).map((l) => l.key), JSON.stringify(over)).toEqual(keys);
    expect(removalLines(entry({ overrides: 2 }))[1].values).toEqual({ count: 2 });
  });

  it('saves a title and a body that are not blank, the body up to 20,000 characters', () => {
    expect(canSaveEntry('Hours', 'x'.repeat(20000))).toBe(true);
    expect(canSaveEntry('Hours', 'x'.repeat(20001))).toBe(false);
    expect(canSaveEntry('  ', 'text')).toBe(false);
    expect(canSaveEntry('Hours', ' \n\t')).toBe(false);
  });
});
