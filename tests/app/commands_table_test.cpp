// The command table as data: its size and counts, the names it accepts, and which commands still
// have no body in this build (the list shrinks as subsystems land: update it with them).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.h"

namespace torvelle {
namespace {

int count_managed(ManagedSet bit) {
  int n = 0;
  for (const auto& def : command_table()) n += (def.objects & bit) ? 1 : 0;
  return n;
}

TEST(CommandTable, HasItsCountsOfCommandsKindsAndManagedObjects) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 348u);

  std::map<CommandKind, int> kinds;
  for (const auto& def : table) ++kinds[def.kind];
  EXPECT_EQ(kinds[CommandKind::Spawned], 328);
  EXPECT_EQ(kinds[CommandKind::MainThread], 16);
  EXPECT_EQ(kinds[CommandKind::Inline], 4);

  EXPECT_EQ(count_managed(kManagedStore), 292);
  // The profile list, current profile, touch, create, update, protection and delete bodies all
  // take Profiles; the AI, attachment, forward, invitation, Zeltra and shell bodies add 14.
  EXPECT_EQ(count_managed(kManagedProfiles), 21);
  EXPECT_EQ(count_managed(kManagedSync), 11);
  EXPECT_EQ(count_managed(kManagedSpeech), 6);
  EXPECT_EQ(count_managed(kManagedChat), 5);
  EXPECT_EQ(count_managed(kManagedMcp), 3);
  EXPECT_EQ(count_managed(kManagedUpdate), 1);
}

TEST(CommandTable, CountsCommandsPerOwningSubsystem) {
  std::map<int, int> per_owner;
  for (const auto& def : command_table()) ++per_owner[static_cast<int>(def.owner)];
  const std::map<int, int> expected = {{1, 10},  {2, 13},  {4, 1},   {5, 10},  {6, 41},  {7, 23},
                                       {8, 19},  {9, 17},  {10, 16}, {11, 12}, {12, 23}, {13, 19},
                                       {14, 21}, {15, 19}, {18, 5},  {19, 9},  {20, 17}, {21, 13},
                                       {22, 17}, {23, 6},  {25, 7},  {26, 7},  {27, 10}, {28, 13}};
  EXPECT_EQ(per_owner, expected);
}

TEST(CommandTable, EveryNameIsFoundAsItselfAndNothingElseIs) {
  std::set<std::string_view> names;
  for (const auto& def : command_table()) {
    EXPECT_TRUE(names.insert(def.name).second) << "twice: " << def.name;
    EXPECT_EQ(command_find(def.name), &def) << def.name;
    EXPECT_GE(def.name.size(), kCommandNameMin);
    EXPECT_LE(def.name.size(), kCommandNameMax);
    // A copy of the name is found too: the lookup compares bytes, not the table's pointers.
    std::string copy(def.name);
    EXPECT_EQ(command_find(copy), &def) << def.name;
  }

  const std::string_view refused[] = {
      "",           "abc",           "sync_now ",  " sync_now",      "Sync_now", "SYNC_NOW", "sync_no",
      "sync_nowx",  "sync-now",      "open",       "sync",           "whats-new", "mail-changed",
      "profile-changed", "profile_",  std::string_view("sync_now\0", 9),
      "ticket_update_ticket_update_x",  // 29 bytes
  };
  for (auto name : refused) EXPECT_EQ(command_find(name), nullptr) << "'" << name << "'";
}

TEST(CommandTable, ReadsTheKeysOfItsRowsInOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> keys;
    CommandKind kind;
  };
  const Case cases[] = {
      {"statesync_configure",
       {"accountId", "enabled", "limitBytes", "syncVip", "syncTickets", "syncRules", "syncKnowledge"},
       CommandKind::Spawned},
      {"folder_load_older_cancel", {"id"}, CommandKind::Inline},
      {"account_load_all_cancel", {"accountId"}, CommandKind::Inline},
      {"messages_list", {"scope", "folderId", "query", "filter", "before", "limit"}, CommandKind::Spawned},
      {"profile_current", {}, CommandKind::Spawned},
      {"update_auto_get", {}, CommandKind::MainThread},
      {"speech_microphone_set", {"id", "name"}, CommandKind::MainThread},
      {"quit", {}, CommandKind::Inline},
  };
  for (const auto& c : cases) {
    const CommandDef* def = command_find(c.name);
    ASSERT_NE(def, nullptr) << c.name;
    auto keys = def->arg_keys();
    EXPECT_EQ(std::vector<std::string_view>(keys.begin(), keys.end()), c.keys) << c.name;
    EXPECT_EQ(def->kind, c.kind) << c.name;
  }
}

// Commands whose owning subsystem is not in this build yet. When a subsystem lands, its commands
// leave this list. One name a line, under its subsystem, so subsystems landing side by side touch
// separate lines.
// clang-format off
const std::vector<std::string_view> kUnbuilt = {
    // 4. Mail synchronisation
    // 5. Folders and server-side jobs
    // 6. Core mail and ticket commands
    // 7. Ticket intake, rules and SLA
    // 8. Outbox and SMTP sending
    // 9. Composing, replies and receipts
    // 10. Message inspection
    // 11. Attachments and text extraction
    // 12. Clients and companies
    // 13. Search and navigation
    // 14. AI providers, configuration and knowledge
    // 15. AI ticket analysis and proposals
    // 18. AI assistant chat
    // 19. MCP server
    // 20. AI text services and bills
    // 22. Zeltra connector
    // 23. State sync records
    // 27. Speech dictation
    // 28. Desktop services
};
// clang-format on

TEST(CommandTable, ListsTheCommandsWhoseBodiesAreNotBuiltYet) {
  std::vector<std::string_view> unbuilt;
  for (const auto& def : command_table()) {
    if (!def.built()) unbuilt.push_back(def.name);
  }
  EXPECT_EQ(unbuilt, kUnbuilt);
}

}  // namespace
}  // namespace torvelle
