// The agent tools' input schemas as a JSON Schema validator sees them: every schema of the golden
// listing compiles in strict mode, and the cases that tell a right schema from a wrong one are
// accepted or rejected as the tools' contract says.
import { describe, expect, it } from 'vitest';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';
import listing from '../../../tests/data/mcp/tools.json?raw';

interface ToolRow {
  name: string;
  description: string;
  level: 'read' | 'organize' | 'full';
  read_only: boolean;
  input_schema: Record<string, unknown>;
}

const rows: ToolRow[] = JSON.parse(listing);

// Strict mode; the nullable properties are typed unions on purpose.
const ajv = new Ajv({ strict: true, allowUnionTypes: true, allErrors: true });
addFormats(ajv);
const compiled = new Map<string, ReturnType<typeof ajv.compile>>();

function validator(name: string) {
  const known = compiled.get(name);
  if (known) return known;
  const row = rows.find((r) => r.name === name);
  if (!row) throw new Error(`no tool ${name}`);
  const validate = ajv.compile(row.input_schema);
  compiled.set(name, validate);
  return validate;
}

const polish200 = 'żółtą'.repeat(40);

// [tool, arguments, accepted]
const cases: [string, unknown, boolean][] = [
  ['list_tickets', {}, true],
  ['list_tickets', { scope: 'upset' }, false],
  ['list_tickets', { limit: 101 }, false],
  ['list_tickets', { offset: -1 }, false],
  ['update_ticket', { ticket_id: 1, due: null, snoozed_until: null }, true],
  ['update_ticket', { ticket_id: 1, due: '2026-11-20T09:00:00Z' }, true],
  ['update_ticket', { ticket_id: 1, due: '20.11.2026' }, false],
  ['update_ticket', { ticket_id: 1, category: null }, false],
  ['update_ticket', { ticket_id: 0 }, false],
  ['update_ticket', { due: null }, false],
  ['add_note', { ticket_id: 1, text: '' }, false],
  ['add_note', { ticket_id: 1, text: '   ' }, true],
  ['dismiss_tickets', { ticket_ids: [] }, false],
  ['dismiss_tickets', { ticket_ids: [1, 1] }, true],
  ['accept_ai_proposals', { ticket_ids: [3] }, true],
  ['set_account_rules', { account_id: 1, sla: {} }, true],
  ['set_account_rules', { account_id: 1, sla: { '0': 30, '5': 525600 } }, true],
  ['set_account_rules', { account_id: 1, sla: { '6': 30 } }, false],
  ['set_account_rules', { account_id: 1, sla: { '1': 0 } }, false],
  ['set_account_rules', { account_id: 1, sla: { '1': 525601 } }, false],
  ['update_company', { company_id: 1, sla: null, default_priority: null }, true],
  ['update_company', { company_id: 1, sla: { '4': 60 } }, true],
  ['update_company', { company_id: 1, sla: { '0': 60 } }, false],
  ['update_company', { company_id: 1, ignored: true }, false],
  ['create_company', { name: 'Bałtyk', domains: [] }, true],
  ['create_company', { name: 'Bałtyk' }, false],
  ['create_company', { name: 'Bałtyk', domains: [], ignored: true }, true],
  ['set_contact_company', { contact_id: 1 }, false],
  ['set_contact_company', { contact_id: 1, company_id: null }, true],
  ['update_contact', { contact_id: 1, company_id: null }, true],
  ['create_contact', { email: 'a@b.example', company_id: null }, false],
  ['mark_messages', { message_ids: [1], read: true }, true],
  ['mark_messages', { filter: { unread: true, folder_role: 'inbox' }, read: true }, true],
  ['mark_messages', { filter: { unread: true, limit: 5 }, read: true }, false],
  ['mark_messages', { filter: { nothing: 1 } }, false],
  ['mark_messages', { limit: 5 }, false],
  ['search_messages', {}, true],
  ['search_messages', { limit: 50, category: ['Pilne'], date_from: '2026-03-01' }, true],
  ['search_messages', { limit: 51 }, false],
  ['search_messages', { folder_role: 'outbox' }, false],
  ['search_messages', { category: [] }, false],
  ['get_message', { message_id: 1, format: 'html' }, true],
  ['get_message', { message_id: 1, format: 'pdf' }, false],
  ['add_rule', { account_id: 1, field: 'list' }, true],
  ['add_rule', { account_id: 1, field: 'list', set_categories: [] }, false],
  ['add_rule', { account_id: 1, field: 'list', priority: null }, false],
  ['update_rule', { rule_id: 1, set_categories: [], priority: null, move_to_folder_id: null }, true],
  ['update_rule', { rule_id: 1, field: 'body' }, false],
  ['create_mail_category', { name: 'Pilne', color: 'teal' }, true],
  ['create_mail_category', { name: 'Pilne', color: null }, false],
  ['update_mail_category', { name: 'Pilne', color: null }, true],
  ['update_mail_category', { name: 'Pilne', color: 'black' }, false],
  ['set_folder_ai_instructions', { folder_id: 1 }, false],
  ['set_folder_ai_instructions', { folder_id: 1, instructions: '' }, true],
  ['save_knowledge', { scope: 'profile', title: polish200 }, true],
  ['save_knowledge', { scope: 'profile', title: polish200 + 'ą' }, false],
  ['save_knowledge', { scope: 'global', title: 'x' }, false],
  ['read_knowledge', { titles: [] }, false],
  ['save_reply_template', { scope: 'account', account_id: 2, name: 'Potw', body: 'Dziękujemy.', shortcut: '' }, true],
  ['save_reply_template', { scope: 'profile', name: 'Potw' }, false],
  ['list_companies', { query: '' }, true],
  ['find_client', { query: 'a' }, false],
  ['client_history', {}, true],
  ['client_history', { limit: 31 }, false],
  ['client_history', { date_to: '2026-03-01', fetch_missing: false }, true],
  ['create_draft', { account_id: 1, to: ['a@b.example'], cc: [], subject: 'S', body_markdown: 'B' }, true],
  ['create_draft', { account_id: 1, to: [], subject: 'S', body_markdown: 'B' }, false],
  ['complete_external_task', { ticket_id: 1, connector_id: 2, work_time: '00:30:00' }, true],
  ['link_external_task', { ticket_id: 1, connector_id: 2 }, false],
  ['list_snoozed_messages', { reminders: false, limit: 100 }, true],
  ['get_report', { period: 'last_quarter' }, false],
  ['get_report', { period: 'custom', from: '2026-01-01', to: '2026-01-31' }, true],
  ['list_senders', { since_days: 3651 }, false],
  ['sync_now', {}, true],
  ['sync_now', { account_id: 1 }, false],
];

describe('agent tool schemas', () => {
  it('lists 60 tools, each schema compiling in strict mode and refusing unknown properties', () => {
    expect(rows).toHaveLength(60);
    for (const row of rows) {
      const validate = validator(row.name);
      expect(validate({ no_such_argument: 1 }), row.name).toBe(false);
    }
  }, 30000);

  it.each(cases)('%s %j accepted: %s', (name, args, accepted) => {
    const validate = validator(name);
    expect(validate(args), JSON.stringify(validate.errors)).toBe(accepted);
  });
});
