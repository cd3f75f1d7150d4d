// SendInput: one outgoing message as the editor describes it, and DraftRef, a draft copy on the
// server that it replaces. Stored as JSON text in outbox.input, so the form is a file format: the
// reader is strict (a key twice, a missing required key, a wrong type or text after the object is
// refused; unknown keys are skipped) and the writer always writes all twelve keys in one order.
// Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::outbox {

struct DraftRef {
  std::optional<std::int64_t> id;
  std::optional<std::string> key;  // Message-ID without angle brackets
  bool operator==(const DraftRef&) const = default;
};

struct SendInput {
  std::int64_t account_id = 0;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::vector<std::string> attachments;
  std::optional<std::int64_t> reply_to_message_id;
  std::optional<std::int64_t> ticket_id;
  std::optional<std::int64_t> forwarded_message_id;
  std::optional<DraftRef> replaces_draft;
  bool request_receipt = false;
  bool operator==(const SendInput&) const = default;
};

// A DraftRef by the same rules (keys id and key, both optional, unknown keys skipped).
Result<DraftRef> draft_ref_from_value(const Json& value);
// Reads a parsed value by the rules above; the error text describes the fault (no prefix).
Result<SendInput> send_input_from_value(const Json& value);
// Reads the stored column: a failure is "damaged message in the queue: <description>".
Result<SendInput> send_input_from_json(std::string_view text);
// The twelve-key compact object.
Json send_input_to_value(const SendInput& input);
Result<std::string> send_input_to_json(const SendInput& input);

}  // namespace torvelle::outbox
