// The application context block that opens every user message the model receives: the date and
// time, where the user is in the app, the current account and folder, the open and selected
// tickets and messages, the knowledge entries in force and the user's AI instructions for the
// folders concerned. The program writes it, not the user, so no database text may close it or
// start a line of its own: tags and line breaks in those texts are neutralised. Never fails;
// database problems only leave lines out. The caller holds the Store lock (or passes none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"

namespace torvelle::chat {

struct ChatContext {
  std::optional<std::string> view;
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> folder_id;
  std::optional<std::int64_t> open_message_id;
  std::optional<std::int64_t> open_ticket_id;
  std::vector<std::int64_t> selected_message_ids;
  std::vector<std::int64_t> selected_ticket_ids;
};

struct AppContextBlock {
  std::string text;  // ends with two line breaks
  std::optional<std::int64_t> account;
};

// `now` is Unix seconds, shown in local time.
AppContextBlock app_context_build(const ChatContext& context, store::Connection* conn, std::int64_t now);

// "<app_context>" and "</app_context>" as look-alikes, so a text cannot open or close the block.
std::string app_context_neutralise(std::string_view text);

}  // namespace torvelle::chat
