// A small client register for the clients tests: two accounts, folders of every role (inbox,
// sent, drafts, trash, junk), a role-less folder and a client folder with its company, companies
// with good, mixed-case, broken and free-mail domain lists, directory contacts and a recorded
// sender, tickets of each, and messages in both directions, one Message-ID stored in two folders.
// The numbers below are the rows' ids, so tests name what they check.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/sqlite.h"

namespace torvelle::clients::test {

namespace seed {
inline constexpr std::int64_t kAccount = 1, kAccount2 = 2;
inline constexpr std::int64_t kInbox = 1, kSent = 2, kDrafts = 3, kTrash = 4, kJunk = 5, kArchive = 6,
                              kGammaFolder = 7, kInbox2 = 8;
inline constexpr std::int64_t kAlfa = 1, kBeta = 2, kGamma = 3, kBroken = 4, kFreeLister = 5, kEmpty = 6;
inline constexpr std::int64_t kAnna = 1, kLukasz = 2, kPiotr = 3, kJan = 4, kOla = 5, kMarta = 6, kIgnored = 7;
inline constexpr std::int64_t kNow = 1'800'000'000;  // the fixed "now" of time-window tests
}  // namespace seed

// Fills a freshly migrated profile database.
void clients_seed(store::Connection& conn);
// A migrated profile database at `path`, seeded.
store::Connection clients_seeded_db(const std::filesystem::path& path);

}  // namespace torvelle::clients::test
