/*
 * Moves one connector's settings out to a JSON file and back in. The export reads the row under
 * the Store lock, normalizes its configuration, searches the finished text for the secret, and
 * asks for a path once these checks have passed. The import has two calls: the pick turns a chosen
 * file into a checked value and a summary, and the create takes that value back, checks it again
 * with the same reader and inserts the row. Dialog answers arrive through callbacks, which two
 * helpers turn into blocking calls; a cancelled dialog becomes a JSON null, not an error.
 */
#include "connectors/transfer/transfer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "lib/mail_changed.h"
#include "connectors/manage.h"
#include "connectors/records.h"
#include "connectors/transfer/file.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/base64.h"
#include "lib/shell.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::connectors {

namespace {

FileDialogOptions dialog_options() {
  FileDialogOptions o;
  o.filters.push_back({"Konfiguracja wtyczki (JSON)", {"json"}});
  return o;
}

// Blocks on the future until the shell runs the callback, so it must not be called on a thread the
// shell needs for that. A promise can only be moved; holding it by shared pointer lets the
// callback be copied and keeps the promise alive. Without a shell the result is the same as for a
// cancelled dialog.
std::optional<std::string> save_dialog(App& app, FileDialogOptions options) {
  if (!app.shell) return std::nullopt;
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  app.shell->save_file_dialog(std::move(options),
                              [promise](std::optional<std::string> path) { promise->set_value(std::move(path)); });
  return answer.get();
}

std::optional<std::string> open_dialog(App& app, FileDialogOptions options) {
  if (!app.shell) return std::nullopt;
  auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
  auto answer = promise->get_future();
  app.shell->open_file_dialog(std::move(options),
                              [promise](std::vector<std::string> paths) { promise->set_value(std::move(paths)); });
  auto paths = answer.get();
  // An empty list is the cancelled dialog. When several paths come back, the first is taken.
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

// The user name of the Basic credential as the stored configuration names it.
std::string basic_user(const Json& stored) {
  auto text = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  std::string user;
  if (stored.is_object()) {
    const Json::json_pointer p("/auth/username");
    // The first key that is present decides, even when its value isn't a string: with a number
    // under /auth/username and a text under email the result is empty, not the email.
    if (stored.contains(p)) user = text(stored.at(p));
    else if (stored.contains("email")) user = text(stored["email"]);
    else if (stored.contains("username")) user = text(stored["username"]);
  }
  return std::string(unicode::trim(user));
}

AppError with_label(std::string_view label, std::string_view e) {
  return AppError::msg(std::string(label) + ": " + std::string(e));
}

}  // namespace

Result<Json> connector_export(App& app, store::Store& store, std::int64_t id) {
  ConnectorRow row;
  std::string hint;
  {
    auto g = TV_TRY(store::store_lock(store));
    row = TV_TRY(connector_get(g.conn(), id));
    // Without an account, or when its row is gone, the hint stays empty and the export goes on.
    if (row.account_id) {
      auto email = TV_TRY(store::query_optional<std::string>(g.conn(), "SELECT email FROM accounts WHERE id = ?1",
                                                             *row.account_id));
      hint = email.value_or("");
    }
  }
  Json stored;
  try {
    stored = Json::parse(row.config);
  } catch (...) {
    return AppError::msg("konfiguracja łącznika w bazie jest uszkodzona");
  }
  const auto secret = TV_TRY(connector_secret_get(id));
  std::vector<std::string> needles;
  if (secret && !secret->empty()) {
    needles.push_back(*secret);
    // The header of Basic authentication holds base64 of "user:secret", in which the plain secret
    // can't be found by a text search, so that form is a needle of its own. The user name comes
    // from the configuration as stored, before normalizing.
    needles.push_back(base64_encode(basic_user(stored) + ":" + *secret));
  }
  ExportFile file;
  file.kind = row.kind;
  file.name = std::string(unicode::trim(row.name));
  file.account_hint = hint;
  file.auto_complete = row.auto_complete;
  file.config = TV_TRY(connector_config_normalize(row.kind, stored));
  const std::string text = connector_file_write(file);
  for (const auto& n : needles)
    if (n.size() >= 4 && text.find(n) != std::string::npos)
      return msg_error(
          "W konfiguracji (np. w szablonie treści albo adresie) jest wpisany token lub hasło. Usuń je stamtąd i "
          "zapisz łącznik, a dopiero potem eksportuj; sekret ma być tylko w polu hasła.",
          "A token or password is entered in the configuration (e.g. in the body template or address). Remove it, "
          "save the connector, and then export; the secret belongs only in the password field.");
  // Done before the dialog, so the user isn't asked for a path for a text that the import would
  // refuse.
  TV_TRY(connector_file_parse(text));
  FileDialogOptions options = dialog_options();
  options.default_path = connector_file_name(row.name);
  const auto path = save_dialog(app, std::move(options));
  if (!path) return Json(nullptr);
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered bytes may reach the disk as late as the close, so a full disk can show up here; the
  // stream is therefore tested once more after it.
  if (out) out.close();
  if (!out) return with_label(i18n::tr("Nie udało się zapisać pliku", "Couldn't save the file"), std::strerror(errno));
  return Json(*path);
}

Result<Json> connector_import_pick(App& app) {
  const auto path = open_dialog(app, dialog_options());
  if (!path) return Json(nullptr);
  std::error_code ec;
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec) return read_file_error_text(ec.message());
  // The size is tested before the content is read into memory.
  if (size > kFileSizeLimit) return file_too_large_error();
  std::ifstream in(*path, std::ios::binary);
  std::stringstream buffer;
  // For an empty file this sets the fail state of the buffer, not of the input, so the empty text
  // goes on to the parser instead of being reported as a read error.
  if (in) buffer << in.rdbuf();
  if (!in) return read_file_error_text(std::strerror(errno));
  const std::string text = buffer.str();
  if (!unicode::is_valid_utf8(text)) return msg_error("Plik nie jest tekstem UTF-8.", "The file isn't UTF-8 text.");
  const ExportFile file = TV_TRY(connector_file_parse(text));
  Json out = Json::object();
  out["file"] = export_file_json(file);
  out["summary"] = import_summary_build(file);
  return out;
}

Result<Json> connector_import_create(App& app, store::Store& store, Json file, std::optional<std::int64_t> account_id) {
  // The value comes back from the caller, so it is written out and put through the file reader
  // again rather than taken as checked. The replace handler turns invalid UTF-8 into replacement
  // characters where the default one would throw.
  const ExportFile parsed = TV_TRY(connector_file_parse(file.dump(-1, ' ', false, Json::error_handler_t::replace)));
  std::int64_t id = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    if (account_id) {
      // Looked up under the same lock as the insert; without a chosen account the test is skipped
      // and the connector is created with none.
      auto found = TV_TRY(store::query_optional<std::int64_t>(g.conn(), "SELECT id FROM accounts WHERE id = ?1", *account_id));
      if (!found) return msg_error("wybrane konto nie istnieje", "the chosen account doesn't exist");
    }
    TV_TRY(store::execute(g.conn(),
                          "INSERT INTO connectors (kind, name, account_id, config, enabled, auto_complete) VALUES "
                          "(?1, ?2, ?3, ?4, 1, ?5)",
                          parsed.kind, parsed.name, account_id, parsed.config.dump(-1, ' ', false, Json::error_handler_t::replace),
                          parsed.kind != "zeltra" && parsed.auto_complete ? 1 : 0));
    // Taken under the lock of the insert and before the next statement, because a later insert on
    // this connection would change it.
    id = g.conn().last_insert_rowid();
    TV_TRY(sync_links_reset(g.conn()));
  }
  // An entry left under a reused id would otherwise be sent to the imported connector's system.
  if (auto st = connector_secret_delete(id); !st.ok()) {
    // The row is removed again, so a failed import leaves no connector that could pick up the old
    // entry.
    auto g = TV_TRY(store::store_lock(store));
    (void)store::execute(g.conn(), "DELETE FROM connectors WHERE id = ?1", id);
    return st.error();
  }
  emit_mail_changed(app);
  auto g = TV_TRY(store::store_lock(store));
  const ConnectorRow row = TV_TRY(connector_get(g.conn(), id));
  g.unlock();
  return connector_view_build(row);
}

}  // namespace torvelle::connectors
