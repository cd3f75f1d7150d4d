import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { addArgs, allRulesReport, canSubmit, checkDraft, draftOf, newDraft, ruleReport, updatePatch, type Rule, type RuleDraft } from './model';

const rule = (over: Partial<Rule> = {}): Rule => ({
  id: 7,
  field: 'from',
  pattern: 'a@b.example',
  priority: null,
  moveToFolderId: null,
  sourceFolderIds: [],
  createTicket: false,
  setFlag: false,
  setLabel: 0,
  setCategories: [],
  missingFolders: [],
  ...over,
});

const none: Partial<RuleDraft> = { priority: null };

describe('rule form validation', () => {
  it.each<[string, Partial<RuleDraft>, Rule | null, boolean, boolean]>([
    ['a new rule starts valid once a pattern is typed', { pattern: 'x@y.example' }, null, true, true],
    ['a new rule without a pattern', {}, null, false, true],
    ['a subject pattern of only spaces', { field: 'subject', pattern: '   ' }, null, false, true],
    ['a list rule needs no pattern', { field: 'list', pattern: '' }, null, true, true],
    ['no action at all', { ...none, pattern: 'p' }, null, true, false],
    ['only a move target', { ...none, pattern: 'p', moveToFolderId: 4 }, null, true, true],
    ['only a ticket', { ...none, pattern: 'p', createTicket: true }, null, true, true],
    ['only a flag', { ...none, pattern: 'p', setFlag: true }, null, true, true],
    ['only label 5', { ...none, pattern: 'p', setLabel: 5 }, null, true, true],
    ['label 0 is no label', { ...none, pattern: 'p', setLabel: 0 }, null, true, false],
    ['only a category', { ...none, pattern: 'p', setCategories: [3] }, null, true, true],
    ['priority Critical with the ticket box unticked', { pattern: 'p', priority: 1, createTicket: false }, null, true, true],
    ['a move folder missing here, choice untouched', { ...none, pattern: 'p' }, rule({ missingFolders: ['Clients/Old'] }), true, true],
    ['a move folder missing here, "don’t move" chosen', { ...none, pattern: 'p', moveChanged: true }, rule({ missingFolders: ['Clients/Old'] }), true, false],
    ['missing folders but a move target known here', { ...none, pattern: 'p', moveChanged: true }, rule({ moveToFolderId: 4, missingFolders: ['Src'] }), true, false],
  ])('%s', (_name, over, original, patternOk, hasAction) => {
    const check = checkDraft({ ...newDraft(), ...over }, original);
    expect(check).toEqual({ patternOk, hasAction });
    expect(canSubmit(check)).toBe(patternOk && hasAction);
  });
});

describe('rule edit', () => {
  it('sends the folders only when their choice changed', () => {
    const d = draftOf(rule({ moveToFolderId: null, sourceFolderIds: [9], missingFolders: ['Elsewhere'] }));
    const untouched = updatePatch({ ...d, pattern: '  new@b.example ' });
    expect(untouched).not.toHaveProperty('moveToFolderId');
    expect(untouched).not.toHaveProperty('sourceFolderIds');
    expect(untouched.pattern).toBe('new@b.example');
    const changed = updatePatch({ ...d, moveToFolderId: 3, moveChanged: true, sourceFolderIds: [], sourcesChanged: true });
    expect(changed).toMatchObject({ moveToFolderId: 3, sourceFolderIds: [] });
  });

  it.each([
    ['no label', 0, null],
    ['a label', 3, 3],
  ])('%s (the form’s %s) goes to the core as %s, on a new rule and on an edit', (_case, label, sent) => {
    const d = { ...newDraft(), pattern: 'a@b.example', setLabel: label };
    expect(addArgs(d).mail.setLabel).toBe(sent);
    expect(updatePatch(d).setLabel).toBe(sent);
  });

  it('a list rule saves an empty pattern', () => {
    expect(updatePatch({ ...newDraft(), field: 'list', pattern: 'left over' }).pattern).toBe('');
  });
});

describe('application reports', () => {
  const en = <T,>(fn: () => T) => withLanguage('en', fn);

  it.each([
    ['nothing matched', { matched: 0 }, 'No message in the source folders matches the rule.', true],
    ['matched only', { matched: 3, prioritized: 3 }, 'Done. matched: 3, priority set: 3.', true],
    [
      'moves with their folders and a failure',
      { matched: 4, moved: 2, movedTo: { 'Clients/Acme': 1, Archive: 1 }, failed: 1, flagged: 4 },
      'Done. matched: 4, moved: 2 (Clients/Acme: 1, Archive: 1), couldn’t move: 1, flagged / labeled or categorized: 4.',
      false,
    ],
    ['a failure without any move', { matched: 1, moved: 0, failed: 1 }, 'Done. matched: 1, moved: 0, couldn’t move: 1.', false],
  ])('one rule: %s', (_n, result, text, good) => {
    expect(en(() => ruleReport(result))).toEqual({ text, good });
  });

  it.each([
    ['no rule ran', { rules: 0 }, 'No rules to apply (incomplete ones are skipped).', true],
    ['two rules, nothing matched', { rules: 2, matched: 0 }, 'Rules applied: 2. No message in the source folders matches the rules.', true],
    ['two rules with moves', { rules: 2, matched: 5, moved: 5, movedTo: { Archive: 5 } }, 'Rules applied: 2. matched: 5, moved: 5 (Archive: 5).', true],
    ['errors', { rules: 1, matched: 0, errors: ['a', 'b'] }, 'Rules applied: 1. No message in the source folders matches the rules. Errors: a; b.', false],
  ])('all rules: %s', (_n, result, text, good) => {
    expect(en(() => allRulesReport(result))).toEqual({ text, good });
  });
});
