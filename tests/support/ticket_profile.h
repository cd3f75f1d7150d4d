// A generated profile database for the ticket-list benchmarks: messages written through the
// full-text triggers across folders, and tickets in every state (new, open, waiting, closed;
// snoozed into the future and due; reply clocks running, warning, over and paused; follow-ups
// due, snoozed, switched off and muted; links to outside tasks, duplicates, notes, proposals,
// companies and contacts). Deterministic for a given seed. Bodies hold a common word
// ("faktura", in about a third of the messages) and a rare one ("zeppelin", in about one in
// two thousand).
#pragma once

#include <cstdint>
#include <filesystem>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::test {

struct TicketProfileSize {
  int messages = 300000;
  int folders = 20;
  int tickets = 20000;
  int contacts = 3000;
  int companies = 300;
  std::uint32_t seed = 7;
};

// Fills an empty profile database (schema already applied) with account 1 and the data above,
// dated around `now`.
Status ticket_profile_generate(store::Connection& conn, const TicketProfileSize& size, std::int64_t now);

// The profile at `path`, generated there on first use and reused afterwards.
Result<store::Connection> ticket_profile_open(const std::filesystem::path& path, const TicketProfileSize& size,
                                              std::int64_t now);

}  // namespace torvelle::test
