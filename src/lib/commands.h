// The command table: the fixed vocabulary of the front end's calls into the core. One row per
// command: its name (4 to 28 bytes, lower case, unique), how the dispatcher runs it, the subsystem
// that owns its body, the managed objects the body takes, the camelCase keys of its arguments in
// the order the body takes them, and the body's entry point, which stays empty while the owning
// subsystem is not part of this build (the dispatcher then answers that the command is not
// available). Rows are built at compile time in src/app/commands_table.cpp: the rows name every
// subsystem's bodies, so the table sits at the top with the start-up, while this header and the
// dispatcher stay on the ground floor. Nothing changes at run time, so any thread may read it.
//
// To give a command its body, replace its row(...) in src/app/commands_table.cpp by
// bound<&your::function>(...) with the same data; commands_bind.h explains the body's form. The
// compiler refuses a body whose parameters do not match the row's keys and managed objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {

struct App;

enum class CommandKind : std::uint8_t {
  Spawned,     // a detached task of its own on the runtime
  MainThread,  // runs to its end inside invoke_handler, on the shell's main thread
  Inline,      // the dispatcher's own steps, also inside invoke_handler
};

// The owning subsystem, by its number.
enum class Owner : std::uint8_t {
  Profiles = 1,
  Shell = 2,
  Sync = 4,
  Folders = 5,
  Api = 6,
  Tickets = 7,
  Outbox = 8,
  Compose = 9,
  Inspection = 10,
  Attachments = 11,
  Clients = 12,
  Search = 13,
  AiConfig = 14,
  AiAnalysis = 15,
  Chat = 18,
  Mcp = 19,
  AiText = 20,
  Connectors = 21,
  Zeltra = 22,
  StateSync = 23,
  Reports = 25,
  Invites = 26,
  Speech = 27,
  Desktop = 28,
};

// The managed objects a body takes, as a set of bits.
using ManagedSet = std::uint8_t;
inline constexpr ManagedSet kManagedNone = 0;
inline constexpr ManagedSet kManagedStore = 1u << 0;
inline constexpr ManagedSet kManagedProfiles = 1u << 1;
inline constexpr ManagedSet kManagedSync = 1u << 2;
inline constexpr ManagedSet kManagedUpdate = 1u << 3;
inline constexpr ManagedSet kManagedChat = 1u << 4;
inline constexpr ManagedSet kManagedSpeech = 1u << 5;
inline constexpr ManagedSet kManagedMcp = 1u << 6;
inline constexpr int kManagedKinds = 7;
// "Store", "Profiles", "SyncState", ... for a single bit.
std::string_view managed_name(ManagedSet bit);

inline constexpr std::size_t kCommandNameMin = 4;
inline constexpr std::size_t kCommandNameMax = 28;
inline constexpr std::size_t kMaxCommandKeys = 7;

struct CommandDef;

// A body's entry: reads the parameters from `args` (any JSON value; only an object has members)
// and runs the body. The error is already the answer's text (error_display gives it).
using CommandEntry = Result<Json> (*)(App& app, const CommandDef& def, const Json& args);

struct CommandDef {
  std::string_view name;
  CommandKind kind = CommandKind::Spawned;
  Owner owner = Owner::Shell;
  ManagedSet objects = kManagedNone;
  std::array<std::string_view, kMaxCommandKeys> keys{};
  std::uint8_t key_count = 0;
  CommandEntry entry = nullptr;  // null: the body is not in this build

  std::span<const std::string_view> arg_keys() const { return {keys.data(), key_count}; }
  bool built() const { return entry != nullptr; }
};

// All commands, grouped by owning subsystem.
std::span<const CommandDef> command_table();
// Exact, case-sensitive lookup of the whole name; nullptr when no command has it. Allocates
// nothing: the length picks the candidates, each compared in place.
const CommandDef* command_find(std::string_view name);

}  // namespace torvelle
