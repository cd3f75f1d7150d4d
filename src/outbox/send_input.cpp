/*
 * Turns the queue's stored JSON text into a SendInput and back. Reading goes from text through a
 * strict parse to a field-by-field check, and the first fault ends it with a message naming the
 * field. Small readers for strings, ids and the draft reference hold the type rules, so the entry
 * points only decide which keys are required. Writing builds a value that these same readers
 * accept, with null standing for an absent id or draft.
 */
#include "outbox/send_input.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"

namespace torvelle::outbox {
namespace {

AppError fault(std::string text) { return AppError::msg(std::move(text)); }

// The fallback covers only an absent key. A key that is present with null fails the string check,
// so `"cc": null` is refused while a missing `cc` becomes empty text.
Result<std::string> read_string(const Json& obj, const char* key, std::optional<std::string> fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (fallback) return *fallback;
    return fault(std::string("missing field `") + key + "`");
  }
  if (!it->is_string()) return fault(std::string("invalid type for `") + key + "`: expected a string");
  return it->get<std::string>();
}

// An optional id treats null like an absent key. For a required id null falls through to the type
// error, so a successful required read always holds a value.
Result<std::optional<std::int64_t>> read_id(const Json& obj, const char* key, bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return fault(std::string("missing field `") + key + "`");
    return std::optional<std::int64_t>();
  }
  if (it->is_null() && !required) return std::optional<std::int64_t>();
  // The JSON library counts unsigned numbers as integers too and parses non-negative literals as
  // unsigned, so this branch takes -5 while 5 goes to the next one.
  if (it->is_number_integer() && !it->is_number_unsigned()) return std::optional<std::int64_t>(it->get<std::int64_t>());
  // The range check comes before the cast: 9223372036854775807 passes, but 9223372036854775808
  // would turn negative and is refused instead. A number such as 5.0 is a float and matches
  // neither branch.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  }
  return fault(std::string("invalid type for `") + key + "`: expected a 64-bit integer");
}

Result<DraftRef> read_draft(const Json& v) {
  if (!v.is_object()) return fault("invalid type for `replacesDraft`: expected an object");
  DraftRef d;
  d.id = TV_TRY(read_id(v, "id", false));
  auto it = v.find("key");
  if (it != v.end() && !it->is_null()) {
    if (!it->is_string()) return fault("invalid type for `key`: expected a string");
    d.key = it->get<std::string>();
  }
  return d;
}

}  // namespace

Result<DraftRef> draft_ref_from_value(const Json& value) { return read_draft(value); }

Result<SendInput> send_input_from_value(const Json& v) {
  if (!v.is_object()) return fault("expected an object");
  SendInput in;
  // The dereference relies on the required flag: absent and null have already become errors.
  in.account_id = *TV_TRY(read_id(v, "accountId", true));
  in.to = TV_TRY(read_string(v, "to", std::nullopt));
  in.cc = TV_TRY(read_string(v, "cc", std::string()));
  in.bcc = TV_TRY(read_string(v, "bcc", std::string()));
  in.subject = TV_TRY(read_string(v, "subject", std::nullopt));
  in.html = TV_TRY(read_string(v, "html", std::nullopt));
  if (auto it = v.find("attachments"); it != v.end()) {
    if (!it->is_array()) return fault("invalid type for `attachments`: expected an array of strings");
    for (const auto& a : *it) {
      if (!a.is_string()) return fault("invalid type for `attachments`: expected an array of strings");
      in.attachments.push_back(a.get<std::string>());
    }
  }
  in.reply_to_message_id = TV_TRY(read_id(v, "replyToMessageId", false));
  in.ticket_id = TV_TRY(read_id(v, "ticketId", false));
  in.forwarded_message_id = TV_TRY(read_id(v, "forwardedMessageId", false));
  // Null means no draft, whereas `{}` yields a DraftRef with both members empty.
  if (auto it = v.find("replacesDraft"); it != v.end() && !it->is_null()) in.replaces_draft = TV_TRY(read_draft(*it));
  if (auto it = v.find("requestReceipt"); it != v.end()) {
    if (!it->is_boolean()) return fault("invalid type for `requestReceipt`: expected a boolean");
    in.request_receipt = it->get<bool>();
  }
  return in;
}

Result<SendInput> send_input_from_json(std::string_view text) {
  // Parse and field faults share this prefix, which is added only here, so callers of the value
  // reader get the bare description.
  auto damaged = [](const AppError& e) {
    return AppError::msg(i18n::tr("uszkodzona wiadomość w kolejce", "damaged message in the queue") + ": " +
                         error_display(e));
  };
  auto parsed = json_parse_strict(text);
  if (!parsed) return damaged(parsed.error());
  auto in = send_input_from_value(*parsed);
  if (!in) return damaged(in.error());
  return in;
}

Json send_input_to_value(const SendInput& in) {
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json draft = nullptr;
  // A draft with neither id nor key is still written as an object, so reading it back keeps it
  // distinct from no draft.
  if (in.replaces_draft) {
    draft = Json::object();
    draft["id"] = opt(in.replaces_draft->id);
    draft["key"] = in.replaces_draft->key ? Json(*in.replaces_draft->key) : Json(nullptr);
  }
  Json out = Json::object();
  out["accountId"] = in.account_id;
  out["to"] = in.to;
  out["cc"] = in.cc;
  out["bcc"] = in.bcc;
  out["subject"] = in.subject;
  out["html"] = in.html;
  out["attachments"] = in.attachments;
  out["replyToMessageId"] = opt(in.reply_to_message_id);
  out["ticketId"] = opt(in.ticket_id);
  out["forwardedMessageId"] = opt(in.forwarded_message_id);
  out["replacesDraft"] = std::move(draft);
  out["requestReceipt"] = in.request_receipt;
  return out;
}

Result<std::string> send_input_to_json(const SendInput& in) { return json_dump(send_input_to_value(in)); }

}  // namespace torvelle::outbox
