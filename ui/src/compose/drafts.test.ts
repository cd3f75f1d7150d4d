import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import { secondsLeft } from '../outbox/status';
import { checkLaterTime } from './SendLaterMenu';
import { copiesToReplace, noDraftsFolder } from './drafts';

// The core's own texts: the no-Drafts failure in Polish and English, and its German row.
const raw = import.meta.glob(['../../../src/outbox/drafts.cpp', '../../../src/i18n/german.tsv'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const source = (end: string) => Object.entries(raw).find(([k]) => k.endsWith(end))![1];

function coreNoDrafts(): string[] {
  const cpp = source('drafts.cpp');
  const at = cpp.indexOf('to konto nie ma na serwerze');
  const call = cpp.slice(at - 1, cpp.indexOf(');', at));
  // Adjacent C++ literals join; a comma between two literals starts the next argument.
  const args: string[] = [''];
  let end = 0;
  for (const m of call.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
    if (call.slice(end, m.index).includes(',')) args.push('');
    args[args.length - 1] += m[1];
    end = m.index + m[0].length;
  }
  const de = source('german.tsv').split('\n').find((l) => l.startsWith(args[1] + '\t'))?.split('\t')[1];
  return [args[0], args[1], de ?? ''];
}

describe('draft copies', () => {
  it('replace copies of the current account and delete those of another', () => {
    const opened = { id: 7, accountId: 1, hadAttachments: false };
    const saved = { key: 'k1', accountId: 1 };
    const cases: [string, Parameters<typeof copiesToReplace>, ReturnType<typeof copiesToReplace>][] = [
      ['nothing saved yet', [1, null, null, false], { replaces: null, elsewhere: [], takesOpened: false }],
      ['opened draft and own copy', [1, opened, saved, false], { replaces: { id: 7, key: 'k1' }, elsewhere: [], takesOpened: true }],
      ['after the sender changed', [2, opened, saved, true], { replaces: null, elsewhere: [{ accountId: 1, draft: { id: 7 } }, { accountId: 1, draft: { key: 'k1' } }], takesOpened: true }],
      ['autosave keeps a draft with attachments', [1, { ...opened, hadAttachments: true }, null, false], { replaces: null, elsewhere: [], takesOpened: false }],
      ['Save Draft replaces it', [1, { ...opened, hadAttachments: true }, null, true], { replaces: { id: 7 }, elsewhere: [], takesOpened: true }],
    ];
    for (const [name, args, want] of cases) expect(copiesToReplace(...args), name).toEqual(want);
  });

  it('stop autosave on the core’s no-Drafts failure in every language, and only on it', () => {
    const texts = coreNoDrafts();
    expect(texts.every((t) => t.length > 20), texts.join(' | ')).toBe(true);
    for (const t of texts) expect(noDraftsFolder(`Couldn’t save the draft: ${t}`), t).toBe(true);
    for (const t of ['couldn\'t save the draft in “Drafts”: timeout', 'Nie udało się zapisać szkicu: przekroczono czas', 'Zeitüberschreitung']) expect(noDraftsFolder(t), t).toBe(false);
  });
});

describe('send times', () => {
  it('refuse a time that is missing or not more than 30 seconds ahead', () => {
    const now = new Date(2026, 4, 12, 10, 0, 0).getTime();
    const future = translate('compose.futureOnly');
    expect(checkLaterTime('', now)).toEqual({ error: translate('compose.enterDateTime') });
    expect(checkLaterTime('2026-05-12T10:00', now)).toEqual({ error: future });
    expect(checkLaterTime('2026-05-12T10:01', now + 40_000)).toEqual({ error: future });
    expect(checkLaterTime('2026-05-12T10:01', now)).toEqual({ at: now + 60_000 });
  });

  it('count the undo delay down by the core’s clock', () => {
    const sendAt = 1_000_000;
    expect([secondsLeft(sendAt, sendAt - 5000, 0), secondsLeft(sendAt, sendAt - 3999, 0), secondsLeft(sendAt, sendAt - 9000, 4000), secondsLeft(sendAt, sendAt + 10, 0)]).toEqual([5, 4, 5, 0]);
  });
});
