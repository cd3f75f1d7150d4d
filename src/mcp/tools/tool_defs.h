// The input-schema builders of the 60 agent tools, one per tool (a few tools share one), used by
// the tool table (tool_table.h). Each call builds a fresh schema object with its keys in byte
// order. Pure; any thread.
#pragma once

#include "lib/json_fwd.h"

namespace torvelle::mcp::tools::defs {

// Tickets, notes, proposals and outside tasks.
Json list_tickets_schema();
Json get_ticket_schema();
Json get_ticket_summary_schema();
Json list_notes_schema();
Json list_snoozed_messages_schema();
Json get_report_schema();
Json update_ticket_schema();
Json add_note_schema();
Json ticket_ids_schema();  // dismiss_tickets and reject_ai_proposals
Json create_ticket_from_message_schema();
Json list_ai_proposals_schema();
Json accept_ai_proposals_schema();
Json send_ticket_to_connector_schema();
Json list_external_tasks_schema();
Json start_external_task_schema();
Json complete_external_task_schema();
Json refresh_external_task_schema();
Json link_external_task_schema();

// Mail, rules, categories and folder instructions.
Json list_folders_schema();
Json get_message_schema();
Json search_messages_schema();
Json create_folder_schema();
Json mark_messages_schema();
Json list_senders_schema();
Json create_draft_schema();
Json get_account_rules_schema();
Json set_account_rules_schema();
Json add_rule_schema();
Json update_rule_schema();
Json remove_rule_schema();
Json apply_rule_schema();
Json create_mail_category_schema();
Json update_mail_category_schema();
Json delete_mail_category_schema();
Json set_folder_ai_instructions_schema();

// Knowledge, reply templates and the client register.
Json list_knowledge_schema();
Json read_knowledge_schema();
Json save_knowledge_schema();
Json delete_knowledge_schema();
Json list_reply_templates_schema();
Json save_reply_template_schema();
Json list_companies_schema();
Json get_company_schema();
Json find_client_schema();
Json client_history_schema();
Json update_company_schema();
Json update_contact_schema();
Json create_company_schema();
Json create_contact_schema();
Json set_contact_company_schema();
Json company_from_contact_domain_schema();
Json merge_companies_schema();
Json merge_contacts_schema();

}  // namespace torvelle::mcp::tools::defs
