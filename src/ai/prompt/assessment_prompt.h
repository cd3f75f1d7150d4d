// The ticket assessment request: the Polish system text with the owner's trusted guidelines and
// recent corrections, the user message around the mail data block, and the answer's JSON
// schema. Everything taken from mail passes through prompt_data_neutralize and sits inside a
// "<<<DANE_Z_POCZTY" / "DANE_Z_POCZTY>>>" block; only the language line follows the UI
// language. Lengths count characters. Pure; reads only the UI language.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvelle::ai {

struct ThreadMessage {
  std::string sender_name;  // the forwarded customer's when a colleague forwarded it
  std::string sender_addr;
  std::string subject;
  std::string body;
  std::vector<std::string> attachment_names;
  std::string folder_name;
  std::int64_t date = 0;
  std::int64_t folder_id = 0;
  bool outgoing = false;
};

struct MailDataRecord {
  std::string ticket_subject;
  ThreadMessage latest;
  std::vector<ThreadMessage> earlier;  // oldest first
  std::vector<std::string> client_lines;
};

struct AccountGuidelines {
  std::string email;
  std::string instructions;
  std::vector<std::string> categories;
  std::map<std::string, std::int64_t> response_times;  // "1".."5" -> minutes
};

struct OwnerCorrection {
  std::string subject;
  std::string domain;
  std::string category;
  std::int64_t priority = 0;
};

inline constexpr std::string_view kTriagePromptAddendum =
    "Ta wiadomość nie jest jeszcze zgłoszeniem. Najpierw ustal action_needed: false, gdy nikt nie oczekuje od nas "
    "działania (newsletter, reklama, automatyczne powiadomienie systemu, potwierdzenie, wiadomość tylko do "
    "wiadomości); true, gdy klient albo ktoś inny czegoś od nas chce, pyta, zgłasza problem albo wyznacza termin. "
    "Pozostałe pola wypełnij tak, jak dla zgłoszenia.";

// The body as it enters a prompt: quoted lines off, markers neutralised, cut to `limit` with a
// notice, "(pusta treść)" when nothing is left.
std::string prompt_body_text(std::string_view body, std::size_t limit);
std::string mail_data_block(const MailDataRecord& record);

std::string_view assessment_priority_label(std::int64_t priority);
std::optional<std::string> response_time_part(const std::map<std::string, std::int64_t>& times,
                                              std::int64_t priority);
std::string owner_guidelines_block(const AccountGuidelines& guidelines);
std::string assessment_system_prompt(const AccountGuidelines& guidelines,
                                     const std::vector<OwnerCorrection>& corrections);
std::string assessment_user_message(const MailDataRecord& record, std::int64_t now);
nlohmann::json assessment_schema();
// The schema with the triage question added ("action_needed", required last).
nlohmann::json triage_schema();

}  // namespace torvelle::ai
