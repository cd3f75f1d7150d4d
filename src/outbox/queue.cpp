#include "outbox/queue.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "outbox/prepare.h"
#include "outbox/send.h"
#include "smtp/smtp_client.h"
#include "store/store.h"

namespace torvelle::outbox {

namespace fs = std::filesystem;

AppError pick_future_time_error() { return msg_error("Wybierz czas w przyszłości.", "Pick a time in the future."); }

Result<std::vector<std::string>> outbox_attachments_copy(const fs::path& item_dir,
                                                         const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (std::size_t n = 0; n < sources.size(); ++n) {
    fs::path folder = item_dir / std::to_string(n);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return AppError::io_errno(ec.value(), folder.string());
    std::string name = fs::path(sources[n]).filename().string();
    if (name.empty() || name == "." || name == "..") name = i18n::tr("załącznik", "attachment");
    fs::path target = folder / name;
    fs::copy_file(sources[n], target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return AppError::msg(i18n::trf("nie można skopiować załącznika „{}”: {e}", "can't copy attachment “{}”: {e}",
                                     {i18n::FmtArg(name), i18n::arg("e", ec.message())}));
    }
    out.push_back(target.string());
  }
  return out;
}

Result<OutboxItem> outbox_queue_into(store::Store& store, const fs::path& root, SendInput input,
                                     std::optional<std::int64_t> send_at) {
  std::string kind;
  std::int64_t due = 0;
  const std::int64_t now = now_ms();
  if (send_at) {
    if (*send_at <= now || *send_at > kLastSendAt) return pick_future_time_error();
    kind = "scheduled";
    due = *send_at;
  } else {
    std::int64_t delay = 0;
    {
      auto guard = TV_TRY(store::store_lock(store));
      delay = TV_TRY(undo_seconds_load(guard.conn()));
    }
    kind = "undo";
    due = now + delay * 1000;
  }
  // The message must build now, or it never goes in.
  {
    smtp::SmtpAccount account = TV_TRY(smtp::smtp_account_load(store, input.account_id));
    PreparedSend prepared = TV_TRY(send_prepare(store, input, account));
    TV_TRY(send_build(input, prepared, account, /*shrink_images=*/false));
  }
  std::vector<std::string> sources = std::move(input.attachments);
  input.attachments.clear();
  std::string first = TV_TRY(send_input_to_json(input));
  std::int64_t id = 0;
  {
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(store::execute(guard.conn(),
                          "INSERT INTO outbox (account_id, kind, send_at, input, status, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, 'preparing', ?5)",
                          input.account_id, kind, due, first, runtime::clock().unix_seconds()));
    id = guard.conn().last_insert_rowid();
  }
  const fs::path dir = outbox_item_dir(root, id);
  // A row id can come back after its row was deleted, and a taken-back item leaves its folder to
  // the editor, whose files may be the very sources here: the copies go to a staging folder
  // first, and only then replace whatever folder of that number was left.
  const fs::path staging = root / (std::to_string(id) + ".part");
  auto committed = [&]() -> Status {
    if (!sources.empty()) {
      std::error_code ec;
      fs::remove_all(staging, ec);
      std::vector<std::string> staged = TV_TRY(outbox_attachments_copy(staging, sources));
      fs::remove_all(dir, ec);
      fs::rename(staging, dir, ec);
      if (ec) return AppError::io_errno(ec.value(), dir.string());
      input.attachments.clear();
      const std::string from = staging.string(), to = dir.string();
      for (const std::string& p : staged) input.attachments.push_back(to + p.substr(from.size()));
    }
    std::string text = TV_TRY(send_input_to_json(input));
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(store::execute(guard.conn(), "UPDATE outbox SET input = ?1, status = 'waiting' WHERE id = ?2", text, id));
    return {};
  }();
  if (!committed) {
    if (auto guard = store::store_lock(store))
      (void)store::execute(guard->conn(), "DELETE FROM outbox WHERE id = ?1", id);
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::remove_all(dir, ec);
    return std::move(committed).error();
  }
  // Read back before the wake: with no delay the worker may send and delete the row at once,
  // and the answer must not call a sent message gone.
  auto item = outbox_item_get(store, id);
  outbox_wake().notify();
  if (!item) return std::move(item).error();
  if (!*item) return msg_error("wiadomość zniknęła z kolejki", "the message is no longer in the queue");
  return std::move(**item);
}

}  // namespace torvelle::outbox
