// UID MOVE or copy-and-delete in chunks with throttle waits, and deletion.
#include "imap/imap_move.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "imap/imap_common.h"
#include "imap/imap_stream.h"
#include "runtime/clock.h"

namespace torvelle::imap {
namespace {

// Moves or deletes messages by sending one IMAP command after another on the caller's session. A
// move sorts the UIDs, cuts them into chunks and hands each to MoveJob::run, which walks the Step
// states until Done. The current step lives outside run, so when the server throttles, the
// caller's loop sleeps for the next wait in this table and calls run again at the refused command.
// Deletion takes the tail of the same path, flag then expunge, without waits.
constexpr std::array<std::chrono::seconds, 3> kThrottleWaits{std::chrono::seconds(5), std::chrono::seconds(15),
                                                             std::chrono::seconds(45)};

AppError throttled_message() {
  return msg_error(
      "serwer poczty chwilowo ogranicza liczbę operacji na tym koncie (THROTTLED); spróbuj ponownie za kilka minut",
      "the mail server is temporarily limiting operations on this account (THROTTLED); try again in a few minutes");
}

// Both halves matter: only a NO whose text carries the word is worth waiting out, while any other
// NO is a final answer or, for MOVE, the cue to copy instead.
bool is_throttled(const AppError& e) { return e.is_imap_no() && imap_error_is_throttled(e.text()); }

// The commands of one chunk, in order. After a refusal the chunk resumes at the step that failed.
enum class Step : std::uint8_t { Move, Copy, Store, Expunge, Done };

// One job serves all chunks of a move, so the UIDPLUS answer kept here carries over from chunk to
// chunk.
struct MoveJob {
  ImapSession& session;
  std::string quoted_target;
  const ImapCapabilities& caps;
  std::optional<bool> uidplus;  // asked once when the flag does not settle it

  // Runs the chunk from `step` on; on failure `step` is the command that failed.
  Status run(std::string_view set, Step& step) {
    while (step != Step::Done) {
      switch (step) {
        case Step::Move: {
          auto done = imap_command(session, "UID MOVE " + std::string(set) + ' ' + quoted_target, [](ImapResponse& r) {
            // The EXPUNGE answers and the COPYUID code of the moved messages.
            return detail::iequals(r.keyword(), "EXPUNGE") || (r.status == ImapStatus::Ok && !r.code.empty());
          });
          if (done) {
            step = Step::Done;
            break;
          }
          // A server that announces MOVE but refuses it is served by copy-and-delete.
          if (!done.error().is_imap_no() || is_throttled(done.error())) return std::move(done).error();
          // Nothing is returned here: the loop goes on at once with the same set as a copy. The
          // next chunk starts from caps.move again and so tries MOVE first.
          step = Step::Copy;
          break;
        }
        // Store is reached only after the copy succeeded; flagging earlier could delete messages
        // that have no copy in the target.
        case Step::Copy:
          TV_TRY(imap_command(session, "UID COPY " + std::string(set) + ' ' + quoted_target));
          step = Step::Store;
          break;
        case Step::Store:
          TV_TRY(detail::store_flags(session, set, "+FLAGS.SILENT (\\Deleted)"));
          step = Step::Expunge;
          break;
        case Step::Expunge: {
          bool has_uidplus = TV_TRY(detail::server_has_uidplus(session, caps.uidplus, uidplus));
          TV_TRY(detail::expunge_uids(session, set, has_uidplus));
          step = Step::Done;
          break;
        }
        case Step::Done: break;
      }
    }
    return {};
  }
};

}  // namespace

bool imap_error_is_throttled(std::string_view text) {
  constexpr std::string_view kWord = "THROTTLED";
  if (text.size() < kWord.size()) return false;
  // For "[THROTTLED]", 11 characters against 9, i runs from 0 to 2 and matches at 1.
  for (std::size_t i = 0; i + kWord.size() <= text.size(); ++i)
    if (detail::iequals(text.substr(i, kWord.size()), kWord)) return true;
  return false;
}

Status imap_move_messages(ImapSession& session, std::string_view source, const std::vector<std::uint32_t>& uids,
                          std::string_view target, const ImapCapabilities& caps,
                          const ThrottleObserver& throttle_observer, std::stop_token stop) {
  if (uids.empty()) return {};
  // Quoting comes first, so a target that cannot be quoted ends the call before any command is
  // sent.
  std::string quoted_target = TV_TRY(imap_quote(target));
  TV_TRY(detail::select_folder(session, source));

  std::vector<std::uint32_t> sorted = uids;
  std::sort(sorted.begin(), sorted.end());
  // Removing duplicates needs the sorted order and keeps one UID from landing in two chunks, where
  // it would be sent twice.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  MoveJob job{session, std::move(quoted_target), caps, std::nullopt};
  // 120 distinct UIDs give chunks of 50, 50 and 20. An error returns at once, and the chunks
  // finished before it stay moved.
  for (std::size_t at = 0; at < sorted.size(); at += kMoveChunk) {
    std::vector<std::uint32_t> chunk(sorted.begin() + static_cast<std::ptrdiff_t>(at),
                                     sorted.begin() + static_cast<std::ptrdiff_t>(std::min(at + kMoveChunk, sorted.size())));
    std::string set = imap_uid_set(chunk);
    Step step = caps.move ? Step::Move : Step::Copy;
    // The count starts anew for each chunk: waits 0, 1 and 2 sleep, and a refusal at 3 gives up.
    for (std::size_t waits = 0;; ++waits) {
      auto done = job.run(set, step);
      if (done) break;
      if (!is_throttled(done.error())) return std::move(done).error();
      if (waits == kThrottleWaits.size()) return throttled_message();
      if (throttle_observer) throttle_observer(true);
      bool slept = runtime::sleep_for(kThrottleWaits[waits], stop);
      // Reported before the stop check, so an interrupted wait still gets its closing call.
      if (throttle_observer) throttle_observer(false);
      if (!slept) return interrupted_error();
    }
  }
  return {};
}

Status imap_delete_uids(ImapSession& session, std::string_view folder, const std::vector<std::uint32_t>& uids,
                        const ImapCapabilities& caps) {
  if (uids.empty()) return {};
  TV_TRY(detail::select_folder(session, folder));
  std::string set = imap_uid_set(uids);
  TV_TRY(detail::store_flags(session, set, "+FLAGS.SILENT (\\Deleted)"));
  // Starts unknown, since a deletion has no earlier chunk to learn from.
  std::optional<bool> known;
  bool has_uidplus = TV_TRY(detail::server_has_uidplus(session, caps.uidplus, known));
  return detail::expunge_uids(session, set, has_uidplus);
}

}  // namespace torvelle::imap
