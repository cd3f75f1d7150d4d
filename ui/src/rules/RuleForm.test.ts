// The rule form as it first renders for stored rules: the ticket box under a priority, the
// submit button's state, and the note on a folder missing on this computer.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import type { Rule } from './model';
import { RuleForm } from './RuleForm';

const account = {
  id: 1,
  email: 'biuro@example.com',
  folders: [
    { id: 10, name: 'INBOX', delimiter: '/', role: 'inbox', selectable: true },
    { id: 11, name: 'Archive', delimiter: '/', role: 'archive', selectable: true },
  ],
};

const rule = (over: Partial<Rule>): Rule => ({
  id: 5,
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

const render = (r: Rule | null) =>
  withLanguage('en', () => renderToStaticMarkup(createElement(RuleForm, { account, rule: r, onSaved: () => undefined, onCancel: () => undefined })));
const submitDisabled = (html: string) => /<button type="submit"[^>]*disabled/.test(html);

describe('rule form', () => {
  it('a priority ticks and locks the ticket box even when the rule does not ask for a ticket', () => {
    const html = render(rule({ priority: 1, createTicket: false }));
    expect(html).toMatch(/<input type="checkbox" disabled="" checked=""\/> Create ticket \(a rule with a priority always creates one\)/);
    expect(submitDisabled(html)).toBe(false);
  });

  it('a subject of only spaces cannot be submitted and says nothing about it', () => {
    const html = render(rule({ field: 'subject', pattern: '   ', priority: 3 }));
    expect(submitDisabled(html)).toBe(true);
    expect(html).not.toContain('A rule must set');
  });

  it('a rule without any action says so under the form', () => {
    const html = render(rule({}));
    expect(submitDisabled(html)).toBe(true);
    expect(html).toContain('A rule must set a priority, move to a folder, create a ticket, flag, or assign a label or mail category.');
  });

  it('a move folder from another computer keeps the rule valid and is named in the note', () => {
    const html = render(rule({ missingFolders: ['Clients/Old'] }));
    expect(submitDisabled(html)).toBe(false);
    expect(html).toContain('Folder “Clients/Old” is missing here (from another computer).');
  });

  it('a new rule starts with High priority, from the sender address, and waits for a pattern', () => {
    const html = render(null);
    expect(html).toContain('<h3>New Rule</h3>');
    expect(html).toMatch(/<option value="2" selected="">High<\/option>/);
    expect(submitDisabled(html)).toBe(true);
  });
});
