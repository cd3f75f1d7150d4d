#include "outbox/worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <tuple>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/shell.h"
#include "lib/unicode.h"
#include "mail/server_jobs_wake.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "store/store.h"
#include "sync/server_jobs.h"
#include "sync/sync_state.h"

namespace torvelle::outbox {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLongestSleepMs = 30000;
constexpr auto kFlushLimit = std::chrono::seconds(30);
constexpr int kRestartCode = 2147483647;

std::atomic<bool> g_exit_held{false};

std::string interrupted_send_text() {
  return i18n::tr(
      "Wysyłka została przerwana (program zamknięto w trakcie). Wiadomość mogła już wyjść: sprawdź folder „Wysłane”, "
      "zanim wyślesz ją ponownie.",
      "Sending was interrupted (the app was closed while sending). The message may already have gone out: check the "
      "Sent folder before sending it again.");
}

PasswordLookup passwords_for(std::string profile_id) {
  return [profile_id = std::move(profile_id)](std::int64_t account_id) {
    return imap::keychain_password_get(account_id, profile_id);
  };
}

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A 'sent' row whose bytes were kept: the server has the message, so only what follows the
// acceptance is done again (no SMTP at all).
void resume_after_send(store::Store& store, const fs::path& root, std::int64_t id, std::string_view input_text,
                       std::uint64_t generation, const PasswordLookup& passwords) {
  fs::path copy = outbox_item_dir(root, id) / kSentCopyName;
  std::error_code ec;
  if (!fs::exists(copy, ec)) return;
  auto input = send_input_from_json(input_text);
  if (!input) return;
  auto password = passwords(input->account_id);
  if (!password) return;
  auto account = smtp::smtp_account_load(store, input->account_id);
  if (!account) return;
  SendInput without_files = *input;
  without_files.attachments.clear();
  auto prepared = send_prepare(store, without_files, *account);
  if (!prepared) return;
  std::string raw = read_all(copy);
  PostSendOptions options;
  options.generation = generation;
  options.resume = true;
  options.message_id = raw_message_id(raw);
  (void)post_send_steps(store, *account, *password, *input, *prepared, raw, options);
}

bool decimal_name(const std::string& name, std::int64_t& out) {
  std::string_view s = name;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  unsigned __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
  }
  if (!neg && v > static_cast<unsigned __int128>(INT64_MAX)) return false;
  out = neg ? static_cast<std::int64_t>(-static_cast<__int128>(v)) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

void outbox_folders_clean(const fs::path& root, const std::vector<std::int64_t>& ids, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::int64_t n = 0;
    std::string name = entry.path().filename().string();
    // A staging folder that a stopped queueing left belongs to its number like the item folder.
    if (name.size() > 5 && name.ends_with(".part")) name.resize(name.size() - 5);
    if (!decimal_name(name, n)) continue;
    if (std::find(ids.begin(), ids.end(), n) != ids.end()) continue;
    std::error_code tec;
    auto written = fs::last_write_time(entry.path(), tec);
    if (tec) continue;
    if (written > now || now - written < std::chrono::hours(24)) continue;
    std::error_code rec;
    fs::remove_all(entry.path(), rec);
  }
}

std::optional<std::vector<OutboxNotice>> outbox_start_repair(store::Store& store, const fs::path& root,
                                                             std::uint64_t generation, const PasswordLookup& passwords,
                                                             std::stop_token stop) {
  // The rows to repair are the ones a stopped program left, read before anything of this one
  // runs; later steps touch only those. The resumes below take time on the server, and meanwhile
  // this program may queue (a 'preparing' row) or the exit's flush send (a 'sending', then 'sent'
  // row): a repair by status alone deleted a message being queued, whose queueing then failed
  // with "no longer in the queue", and failed the flush's message as interrupted, with a notice
  // saying so, while it was being sent.
  using Sent = std::tuple<std::int64_t, std::string>;
  using Interrupted = std::tuple<std::int64_t, std::string, std::string>;
  std::vector<Sent> sent;
  std::vector<std::int64_t> preparing;
  std::vector<Interrupted> sending;
  {
    auto guard = store::store_relock(store, generation);
    if (!guard) return std::nullopt;
    store::Connection& c = guard->conn();
    auto rows = store::query_all<Sent>(c, "SELECT id, input FROM outbox WHERE status = ?1", std::string("sent"));
    auto prep = store::query_all<std::int64_t>(c, "SELECT id FROM outbox WHERE status = ?1", std::string("preparing"));
    auto cut = store::query_all<Interrupted>(c, "SELECT id, kind, input FROM outbox WHERE status = 'sending'");
    if (!rows || !prep || !cut) return std::nullopt;
    sent = std::move(*rows);
    preparing = std::move(*prep);
    sending = std::move(*cut);
  }
  // The after-send steps of rows that a stop cut short, from the kept bytes; each step takes the
  // lock again by the same generation and gives up when the profile changed.
  for (const auto& [id, input] : sent) {
    if (stop.stop_requested()) return std::nullopt;
    resume_after_send(store, root, id, input, generation, passwords);
  }
  std::vector<std::int64_t> removed;
  std::vector<Interrupted> interrupted;
  {
    auto guard = store::store_relock(store, generation);
    if (!guard) return std::nullopt;
    store::Connection& c = guard->conn();
    auto drop = [&](std::int64_t id, const char* status) -> bool {
      auto n = store::execute(c, "DELETE FROM outbox WHERE id = ?1 AND status = ?2", id, std::string(status));
      if (n && *n > 0) removed.push_back(id);
      return n.ok();
    };
    for (const auto& [id, input] : sent)
      if (!drop(id, "sent")) return std::nullopt;
    for (std::int64_t id : preparing)
      if (!drop(id, "preparing")) return std::nullopt;
    for (auto& row : sending) {
      auto n = store::execute(c,
                              "UPDATE outbox SET status = 'failed', kind = ?1, error = ?2 "
                              "WHERE id = ?3 AND status = 'sending'",
                              std::string("scheduled"), interrupted_send_text(), std::get<0>(row));
      if (!n) return std::nullopt;
      if (*n > 0) interrupted.push_back(std::move(row));
    }
  }
  for (std::int64_t id : removed) outbox_item_dir_remove(root, id);
  std::vector<OutboxNotice> notices;
  for (const auto& [id, kind, input] : interrupted) {
    OutboxNotice n;
    n.id = outbox_notice_next_id();
    n.outbox_id = id;
    n.kind = kind;
    if (auto in = send_input_from_json(input)) n.subject = in->subject;
    n.text = interrupted_send_text();
    notices.push_back(std::move(n));
  }
  return notices;
}

std::vector<OutboxNotice> outbox_send_due(store::Store& store, const fs::path& root, const PasswordLookup& passwords,
                                          std::int64_t now, std::optional<std::uint64_t> generation,
                                          std::stop_token stop) {
  std::vector<std::int64_t> ids;
  {
    auto guard = outbox_lock(store, generation);
    if (!guard) return {};
    auto rows = store::query_all<std::int64_t>(
        guard->conn(), "SELECT id FROM outbox WHERE status = 'waiting' AND send_at <= ?1 ORDER BY send_at, id", now);
    if (!rows) return {};
    ids = std::move(*rows);
    if (!generation) generation = guard->generation();
  }
  std::vector<OutboxNotice> notices;
  for (std::int64_t id : ids) {
    if (stop.stop_requested()) break;
    auto n = send_queued(store, root, passwords, id, now, generation, stop);
    if (n && *n) notices.push_back(std::move(**n));
  }
  return notices;
}

NoticeTargets notice_targets(const App& app) { return NoticeTargets{app.shell, app.sync}; }

void outbox_publish_notices(App& app, const std::vector<OutboxNotice>& notices) {
  outbox_publish_notices(notice_targets(app), notices);
}

void outbox_publish_notices(const NoticeTargets& targets, const std::vector<OutboxNotice>& notices) {
  bool any_sent = false;
  for (const OutboxNotice& n : notices) {
    std::string subject(unicode::trim(n.subject));
    if (subject.empty()) subject = i18n::tr("(bez tematu)", "(no subject)");
    any_sent = any_sent || n.sent;
    std::optional<platform::Notification> shown;
    if (n.sent && n.late) {
      shown = platform::Notification{i18n::tr("Wysłano zaległą wiadomość", "Sent an overdue message"),
                                     i18n::trf("„{subject}” miała termin, gdy program był wyłączony; wysłano ją teraz.",
                                               "“{subject}” was due while the app was closed; it has been sent now.",
                                               {i18n::arg("subject", subject)}),
                                     {},
                                     {}};
    } else if (!n.sent) {
      shown = platform::Notification{
          i18n::tr("Nie wysłano wiadomości", "Message not sent"),
          i18n::trf("„{subject}” czeka w „Zaplanowane”. {}", "“{subject}” is waiting in Scheduled. {}",
                    {i18n::arg("subject", subject), n.text.value_or("")}),
          {},
          {}};
    }
    if (shown && targets.shell) {
      Shell* shell = targets.shell;
      shell->run_on_main([shell, note = std::move(*shown)]() mutable { shell->notifications().show(std::move(note)); });
    }
  }
  outbox_notices_append(notices);
  if (any_sent) {
    if (targets.sync) sync::sync_now_signal(*targets.sync);
    mail::server_job_wake().notify();
    // The tray is redrawn through the process application, which outlives every task.
    if (App* process = process_app()) {
      emit_mail_changed(*process);
    } else {
      emit_event("mail-changed", nullptr);
    }
  }
  emit_event("outbox-changed", nullptr);
}

WorkerContext outbox_worker_context(App& app) {
  WorkerContext c;
  if (!app.store || !app.profiles) return c;
  c.store = app.store;
  c.root = outbox_files_root(*app.profiles);
  c.profile_id = app.profiles->active_id();
  c.targets = notice_targets(app);
  return c;
}

void outbox_worker(App& app, std::stop_token stop) { outbox_worker(outbox_worker_context(app), std::move(stop)); }

void outbox_worker(WorkerContext context, std::stop_token stop) {
  if (!context.store) return;
  std::shared_ptr<store::Store> store = context.store;
  const fs::path root = context.root;
  const PasswordLookup passwords = passwords_for(context.profile_id);
  const NoticeTargets targets = context.targets;
  std::uint64_t generation = 0;
  {
    auto guard = store::store_lock(*store);
    if (!guard) return;  // locked: a later opening starts a new worker
    generation = guard->generation();
  }
  // An empty repair announces nothing: the queue did not change, and a profile opening stays
  // free of events that would race with its own.
  if (auto notices = outbox_start_repair(*store, root, generation, passwords, stop); notices && !notices->empty()) {
    outbox_publish_notices(targets, *notices);
  }
  {
    std::vector<std::int64_t> ids;
    bool read = false;
    if (auto guard = store::store_relock(*store, generation)) {
      if (auto rows = store::query_all<std::int64_t>(guard->conn(), "SELECT id FROM outbox")) {
        ids = std::move(*rows);
        read = true;
      }
    }
    // Without the ids every folder would look unowned: then nothing is removed.
    if (read) outbox_folders_clean(root, ids, fs::file_time_type::clock::now());
  }
  while (!stop.stop_requested()) {
    std::vector<OutboxNotice> notices = outbox_send_due(*store, root, passwords, now_ms(), generation, stop);
    if (!notices.empty()) outbox_publish_notices(targets, notices);
    std::int64_t wait_ms = kLongestSleepMs;
    {
      auto guard = store::store_relock(*store, generation);
      if (!guard) return;  // the profile changed: this worker's profile is gone
      auto next = store::query_one<std::optional<std::int64_t>>(
          guard->conn(), "SELECT min(send_at) FROM outbox WHERE status = 'waiting'");
      guard->unlock();
      if (next && *next) wait_ms = std::clamp<std::int64_t>(**next - now_ms(), 0, kLongestSleepMs);
    }
    runtime::Clock& clock = runtime::clock();
    auto deadline = clock.monotonic() + std::chrono::milliseconds(wait_ms);
    (void)runtime::wait_any({&outbox_wake()}, deadline, stop, clock);
  }
}

void outbox_flush_undo(App& app) {
  if (!app.store || !app.profiles) return;
  std::shared_ptr<store::Store> store = app.store;
  std::uint64_t generation = 0;
  {
    auto guard = store::store_lock(*store);
    if (!guard) return;
    generation = guard->generation();
  }
  // A due "undo" item that the busy worker has not reached yet is as urgent as a future one:
  // the pass repeats while any waiting "undo" item is left; and one that the worker is sending
  // right now is waited for, so an exit never cuts a transfer off. One limit, in real time (it
  // bounds waits for servers, which no test clock moves), covers the whole flush.
  const auto limit = std::chrono::steady_clock::now() + kFlushLimit;
  const fs::path root = outbox_files_root(*app.profiles);
  const PasswordLookup passwords = passwords_for(app.profiles->active_id());
  std::vector<OutboxNotice> all;
  bool passed = false;
  for (;;) {
    std::int64_t waiting = 0, sending = 0;
    {
      auto guard = store::store_relock(*store, generation);
      if (!guard) break;
      const std::int64_t now = now_ms();
      if (!store::execute(guard->conn(),
                          "UPDATE outbox SET send_at = ?1 WHERE kind = ?2 AND status = 'waiting' AND send_at > ?1", now,
                          std::string("undo"))) {
        break;
      }
      auto counts = store::query_one<std::tuple<std::int64_t, std::int64_t>>(
          guard->conn(),
          "SELECT count(*) FILTER (WHERE status = 'waiting'), "
          "count(*) FILTER (WHERE status IN ('sending', 'sent')) FROM outbox WHERE kind = ?1",
          std::string("undo"));
      if (!counts) break;
      std::tie(waiting, sending) = *counts;
    }
    if (waiting == 0 && sending == 0) break;
    if (std::chrono::steady_clock::now() >= limit) return;  // abandoned: nothing published
    if (waiting == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // The pass runs on its own task so that the limit can cut it off where it stands.
    struct Pass {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      std::vector<OutboxNotice> notices;
    };
    auto pass = std::make_shared<Pass>();
    runtime::TaskHandle task = runtime::spawn([pass, store, root, passwords, generation](std::stop_token stop) {
      auto notices = outbox_send_due(*store, root, passwords, now_ms(), generation, stop);
      std::lock_guard lock(pass->m);
      pass->notices = std::move(notices);
      pass->done = true;
      pass->cv.notify_all();
    });
    std::unique_lock lock(pass->m);
    if (!pass->cv.wait_until(lock, limit, [&] { return pass->done; })) {
      task.abort();
      return;
    }
    passed = true;
    all.insert(all.end(), pass->notices.begin(), pass->notices.end());
    // Another pass claimed what this one found: give it a moment before looking again.
    if (pass->notices.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (passed) outbox_publish_notices(app, all);
}

bool outbox_exit_guard(App& app, int code) {
  if (code == kRestartCode || g_exit_held.load()) return false;
  if (!app.store) return false;
  {
    auto guard = store::store_lock(*app.store);
    if (!guard) return false;
    auto count = store::query_one<std::int64_t>(
        guard->conn(), "SELECT count(*) FROM outbox WHERE kind = ?1 AND status = 'waiting'", std::string("undo"));
    if (!count || *count == 0) return false;
  }
  if (g_exit_held.exchange(true)) return false;
  App* handle = &app;
  runtime::spawn([handle] {
    outbox_flush_undo(*handle);
    if (handle->shell) {
      handle->shell->request_exit(0);
    } else {
      std::_Exit(0);
    }
  });
  return true;
}

void outbox_exit_flag_reset() { g_exit_held.store(false); }

}  // namespace torvelle::outbox
