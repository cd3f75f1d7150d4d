// Ticket notes: the cleaning every writer of a note obeys, and adding a note to a ticket with the
// author of the caller ("user" for the front end, the acting tool host for tools). On a
// connection the caller holds under the Store lock; no lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::api {

inline constexpr std::size_t kNoteMaxChars = 20000;
inline constexpr std::size_t kNoteOriginMaxChars = 200;

// CR LF to LF, NUL removed, trimmed; refuses an empty note or one over kNoteMaxChars characters.
Result<std::string> note_text_check(std::string_view text);

// The new note's id. The text is checked before the ticket is looked up; origin is this
// computer's display name, cut to kNoteOriginMaxChars characters.
Result<std::int64_t> note_add_core(store::Connection& conn, std::int64_t ticket_id, std::string_view author,
                                   std::string_view text);

}  // namespace torvelle::api

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::api {

// The note commands of the front end (author "user"); each emits "mail-changed" on success.
// note_update edits only the user's own notes; note_delete of a missing note succeeds.
Status note_add(App& app, store::Store& store, std::int64_t ticket_id, std::string text);
Status note_update(App& app, store::Store& store, std::int64_t id, std::string text);
Status note_delete(App& app, store::Store& store, std::int64_t id);

}  // namespace torvelle::api
