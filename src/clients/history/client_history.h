// A client's correspondence for AI agents: the selection of the correspondence query turned into
// one compact answer (date, direction, folder, sender, subject, ticket and an excerpt of each
// message's own text without the quoted earlier mail, at most 7,000 excerpt characters in all),
// the tickets involved and a note to treat mail content as data; and the fetch of up to three
// bodies that are not stored, one after another under one 25-second deadline on the injectable
// clock.
// client_history_run holds the three steps together: the selection under the Store lock, the
// downloads without it, the answer under the lock again, retaken at the generation of the
// selection so that after a profile switch the call fails instead of reading those ids in another
// profile's database. Any thread that may block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "clients/history/correspondence.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::clients {

inline constexpr std::size_t kHistoryExcerptBudget = 7000;
inline constexpr std::size_t kHistoryFetchMax = 3;
inline constexpr std::chrono::seconds kHistoryFetchTime{25};

// Message id to true when this call downloaded and stored its body; an entry whatever its flag
// means a download was due.
using FetchOutcome = std::map<std::int64_t, bool>;

// The answer from the selection and the fetch outcome, on the caller's connection under its lock.
Result<Json> client_history_query(store::Connection& conn, const Correspondence& selection, const FetchOutcome& fetched);
// Downloads the first three of `ids` in turn; never fails. With `generation`, a download whose
// turn comes after the profile changed is recorded false without trying.
FetchOutcome history_fetch_bodies(const sync::PasswordSource& passwords, store::Store& store,
                                  const std::vector<std::int64_t>& ids, std::optional<std::uint64_t> generation = {});
// Selection, downloads (when `fetch` and some listed bodies are missing), answer.
Result<Json> client_history_run(store::Store& store, const sync::PasswordSource& passwords,
                                const CorrespondenceArgs& args, bool fetch);
// The same with the caller's say on the downloads, asked only when some listed body is missing
// (its failure ends the call), and with every hold at `generation` when given: a caller that read
// its request under an earlier hold keeps to that profile.
using HistoryFetchWanted = std::function<Result<bool>()>;
Result<Json> client_history_run(store::Store& store, const sync::PasswordSource& passwords,
                                const CorrespondenceArgs& args, const HistoryFetchWanted& fetch,
                                std::optional<std::uint64_t> generation);

// The message's own text as the excerpt reads it: quote headers end it, quoted lines drop out,
// runs of empty lines become one.
std::string history_own_text(std::string_view text);

}  // namespace torvelle::clients
