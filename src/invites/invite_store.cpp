/*
 * Turns a message id into the calendar text of its invitation and hands that text to a desktop
 * application. invite_source_load reads the message and its account in one query and goes to the
 * server only when no text is stored and a small enough calendar attachment is listed. invite_open
 * builds on it: load, drop the METHOD lines, write a cache file, open it. A profile switch in
 * between is caught by the Store generation in the loader, and in invite_open by the profile id
 * and cache generation it notes before loading.
 */
#include "invites/invite_store.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "attachments/cache.h"
#include "attachments/cache_generation.h"
#include "attachments/fetch.h"
#include "i18n/i18n.h"
#include "invites/ical.h"
#include "lib/shell.h"
#include "lib/unicode.h"
#include "mail/invite_text.h"
#include "mime/attachment_list.h"
#include "mime/headers.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"

namespace torvelle::invites {

namespace {

AppError no_invitation_error() { return msg_error("ta wiadomość nie ma zaproszenia", "this message has no invitation"); }

}  // namespace

// Success does not mean there is a text: src.ics stays empty when no calendar part is listed or
// the part is larger than kIcsMaxBytes, and callers test for that. Only an id that matches no
// message is reported as missing.
Result<InviteSource> invite_source_load(store::Store& store, std::int64_t message_id) {
  InviteSource src;
  {
    auto g = TV_TRY(store::store_lock(store));
    src.generation = g.generation();
    using Row = std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>,
                           std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    // The text comes from a subquery so that a message without an invites row still yields a row,
    // with a null ics; an inner join would drop it and report the message as missing.
    auto row = TV_TRY(store::query_optional<Row>(
        g.conn(),
        "SELECT f.account_id, a.email, a.name, m.message_id, m.refs, m.attachments, (SELECT ics FROM invites WHERE "
        "message_id = m.id)\n             FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id "
        "= f.account_id WHERE m.id = ?1",
        message_id));
    if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
    std::string email;
    std::optional<std::string> refs, attachments;
    std::tie(src.account_id, email, src.account_name, src.message_id, refs, attachments, src.ics) = std::move(*row);
    src.account_email = unicode::to_lower(unicode::trim(email));
    src.references = refs.value_or("");
    if (attachments) {
      // Attachment metadata that cannot be read counts as no calendar attachment, so a stored text
      // is still returned.
      auto list = mime::attachments_meta_json(*attachments);
      if (list.ok()) {
        for (std::size_t i = 0; i < list->size(); ++i) {
          const auto& a = (*list)[i];
          if (mime::is_calendar_part(a.mime, a.name)) {
            src.calendar_attachment = CalendarAttachment{i, a.size};
            break;
          }
        }
      }
    }
  }
  // The size is the one recorded in the metadata, so a part over the limit is turned down before
  // any download.
  if (src.ics || !src.calendar_attachment || src.calendar_attachment->size > kIcsMaxBytes) return src;

  auto fetched = TV_TRY(attachments::attachment_fetch(store, message_id, {src.calendar_attachment->index},
                                                      sync::default_password_source()));
  if (fetched.empty()) {
    return msg_error("Nie udało się odnaleźć tego załącznika w wiadomości na serwerze.",
                     "Couldn't find this attachment in the message on the server.");
  }
  std::string text = unicode::to_valid_utf8(fetched.front().bytes);
  {
    auto g = TV_TRY(store::store_relock(store, src.generation));
    TV_TRY(mail::invite_store(g.conn(), message_id, text));
  }
  src.ics = std::move(text);
  return src;
}

// Each slice includes its LF, so a dropped line leaves no blank one behind and the others keep
// their own line ends: "method:REQUEST\r\nUID:1" becomes "UID:1". The last line needs no LF.
std::string strip_method_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (line.size() >= 7) {
      std::string head(line.substr(0, 7));
      for (char& c : head)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (head == "METHOD:" || head == "METHOD;") continue;
    }
    out.append(line);
  }
  return out;
}

Json to_json(const InviteAnswer& answer) {
  Json j = Json::object();
  j["partstat"] = answer.partstat;
  j["at"] = answer.at;
  j["sequence"] = answer.sequence;
  return j;
}

std::string event_word() { return i18n::tr("wydarzenie", "event"); }

Status invite_open(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id) {
  // These are noted before the load, which may wait on the server, so that a switch during that
  // wait can be noticed afterwards.
  const std::string profile_id = profiles.active_id();
  const std::filesystem::path data_dir = profiles.data_dir();
  const std::uint64_t generation = attachments::cache_generation();
  InviteSource src = TV_TRY(invite_source_load(store, message_id));
  if (!src.ics) return no_invitation_error();
  if (profiles.locked.load() || profiles.active_id() != profile_id) return store::profile_locked_error();
  const std::string content = strip_method_lines(*src.ics);
  std::string name = event_word();
  // Without this an empty word would give a file named just ".ics".
  if (name.empty()) name = "event";
  name += ".ics";
  auto written = TV_TRY(attachments::attachment_cache_write(data_dir, profile_id, message_id, kInviteCacheIndex, name,
                                                            content, generation));
  if (!written) return store::profile_locked_error();
  // A missing shell becomes a failed Status too, so both failures get the same wrapping message
  // below.
  Shell* shell = process_shell();
  Status opened = shell ? shell->open_path(written->string())
                        : Status(msg_error("brak programu do otwierania plików", "no application to open files"));
  if (!opened.ok()) {
    return AppError::msg(i18n::trf("Nie udało się otworzyć pliku: {error}", "Couldn't open the file: {error}",
                                   {i18n::arg("error", error_display(opened.error()))}));
  }
  return {};
}

}  // namespace torvelle::invites
