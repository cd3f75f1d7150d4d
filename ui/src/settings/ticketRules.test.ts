// The ticket rules' summaries, the choices of a select, the moves and the editor's limits, as
// the Ticket Rules page shows them.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../api', () => ({ ticketRules: {}, forwarding: {}, mood: {}, resolvedHint: {}, onEvent: {}, diag: { note: () => undefined } }));
vi.mock('../api/dataLoader', () => ({
  useDataLoader: () => ({ data: { categories: ['Billing'], companies: ['Acme'], accounts: ['a@b.example'], templates: [] }, error: null, loading: false, reload: () => Promise.resolve() }),
}));
const { withLanguage } = await import('../i18n');
const { choicesWith, moved, ruleSummary, splitList, emptyActions } = await import('./work/ruleModel');
const { TicketRuleEditor } = await import('./work/TicketRulesPage');

describe('a rule’s summary', () => {
  it('joins the conditions by the match mode and lists the actions after an arrow', () => {
    withLanguage('en', () => {
      const actions = { ...emptyActions(), priority: 1, category: 'Billing', status: 'waiting', template: 'Thanks', snooze: 'tomorrow', stop: true };
      expect(
        ruleSummary({
          matchAll: true,
          conditions: [
            { kind: 'subject', value: 'invoice' },
            { kind: 'mood', value: 'upset' },
            { kind: 'attachment', value: '' },
          ],
          actions,
        }),
      ).toBe('Subject contains: „invoice” and Customer’s mood: upset and Has an attachment → priority Critical, category Billing, status Waiting on customer, suggest “Thanks”, snooze tomorrow morning, stop further rules');
      expect(ruleSummary({ matchAll: false, conditions: [{ kind: 'sender', value: 'acme.example' }, { kind: 'body', value: 'x' }], actions: emptyActions() })).toBe(
        'Sender or domain: „acme.example” or Message contains: „x”',
      );
    });
  });
});

describe('the rule editor', () => {
  it('keeps a stored company that no longer exists among the choices', () => {
    expect(choicesWith(['Acme'], 'Gone Ltd')).toEqual(['Acme', 'Gone Ltd']);
    expect(choicesWith(['Acme'], 'Acme')).toEqual(['Acme']);
    expect(choicesWith(['Acme'], '')).toEqual(['Acme']);
    const html = withLanguage('en', () =>
      renderToStaticMarkup(
        createElement(TicketRuleEditor, {
          rule: { id: 3, name: 'VIP', enabled: false, matchAll: true, conditions: [{ kind: 'company', value: 'Gone Ltd' }], actions: emptyActions() },
          onClose: () => undefined,
          onSaved: () => undefined,
        }),
      ),
    );
    expect(html).toContain('<option value="Gone Ltd" selected="">Gone Ltd</option>');
    // One condition left: its × is disabled.
    expect(html).toMatch(/<button type="button" class="icon-btn" aria-label="Remove condition" title="Remove condition" disabled="">/);
    // The name field takes 121 characters.
    expect(html).toContain('maxLength="121"');
  });

  it('moves a rule by swapping it with its neighbour, not past the ends', () => {
    expect(moved([4, 5, 6], 5, -1)).toEqual([5, 4, 6]);
    expect(moved([4, 5, 6], 6, 1)).toBeNull();
    expect(moved([4, 5, 6], 4, -1)).toBeNull();
    expect(moved([4, 5, 6], 9, 1)).toBeNull();
  });

  it('splits the forward lists at lines, commas and semicolons', () => {
    expect(splitList(' a.example,b.example;\n\n c.example \r\n')).toEqual(['a.example', 'b.example', 'c.example']);
  });
});
