// Any bytes as the arguments of the client-register and rule-change tools, on a small in-memory
// profile: the arguments (a JSON object, or else the text under every key the patches know) go
// through the snake_case to camelCase bridge into both patch readers, through update_rule's
// argument reader and through the company duplicate test, then one of the six writing tools runs
// through tool_dispatch. Nothing crashes, the readers only read, and a call that fails leaves
// every table of the register and the rules exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clients/patches.h"
#include "mcp/tools/clients_tools.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/rule_tools.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using mcp::tools::ToolLevel;

// Aborting is how a failed check reaches libFuzzer: it reports the abort as a crash on the current
// input, and the text on stderr tells which check failed.
void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Gives tool_dispatch a host with nothing real behind it but the store. The level is Organize for
// each call, the notifications do nothing and a secret is refused. It keeps a reference, so the
// store must outlive it.
class FuzzHost : public mcp::tools::ToolHost {
 public:
  explicit FuzzHost(store::Store& s) : store_(s) {}
  store::Store& store() override { return store_; }
  ToolLevel level() override { return ToolLevel::Organize; }
  void mail_changed() override {}
  void start_sync() override {}
  bool syncing() override { return false; }
  void mcp_changed() override {}
  Result<std::string> secret(std::int64_t) override { return AppError::msg("no secret here"); }
  std::string actor() override { return "mcp"; }

 private:
  store::Store& store_;
};

// Builds the profile on the first call and hands the same one to later inputs, as generating it
// for each input would be slow. A successful tool call therefore leaves its changes for the inputs
// that follow. The store is never freed.
store::Store& profile() {
  static store::Store* s = [] {
    auto* st = new store::Store;
    auto c = store::open_store(":memory:");
    if (!c.ok()) fail("open");
    if (!test::ticket_profile_generate(*c, test::TicketProfileSize{.messages = 200, .folders = 5, .tickets = 30,
                                                                    .contacts = 20, .companies = 4, .seed = 5},
                                       1780390800)
             .ok()) {
      fail("generate");
    }
    if (!c->exec("INSERT INTO rules (id, account_id, field, pattern, priority, position) VALUES "
                 "(1, 1, 'from', 'a@b.pl', 2, 1)")
             .ok()) {
      fail("rule");
    }
    store::store_put(*st, std::move(c).value());
    return st;
  }();
  return *s;
}

// Only these tables are compared, so a tool that writes to another one needs that table listed
// here.
constexpr std::string_view kTables[] = {"companies", "clients", "tickets", "rules", "rule_categories",
                                        "mail_categories"};
constexpr std::string_view kTools[] = {"update_company", "create_company", "update_contact",
                                       "create_contact", "update_rule",    "add_rule"};
constexpr std::string_view kKeys[] = {"company_id", "contact_id", "rule_id", "account_id", "name", "domains",
                                      "email", "default_priority", "sla", "notes", "tax_id", "set_categories",
                                      "add_categories", "remove_categories", "priority", "field", "pattern",
                                      "move_to_folder_id", "source_folder_ids", "ignored", "vip"};

// Writes the rows of the listed tables into one string, in a fixed order, so that equal contents
// give equal strings. The caller holds the store lock.
std::string snapshot(store::Connection& conn) {
  std::string out;
  for (auto table : kTables) {
    auto st = conn.prepare("SELECT * FROM " + std::string(table) + " ORDER BY rowid");
    if (!st.ok()) {
      // WITHOUT ROWID tables keep their key order.
      st = conn.prepare("SELECT * FROM " + std::string(table));
      if (!st.ok()) fail("snapshot prepare");
    }
    while (true) {
      auto more = st->step();
      if (!more.ok()) fail("snapshot step");
      if (!*more) break;
      for (int i = 0; i < st->column_count(); ++i) {
        out += st->column_text(i);
        // The separator keeps column borders visible: "ab", "c" and "a", "bc" would otherwise give
        // the same text.
        out += '\x1f';
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the tool, so an empty input has none, and size - 1 below would wrap
  // around.
  if (size == 0) return 0;
  store::Store& store = profile();
  FuzzHost host(store);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // With the last argument false, bad JSON gives a discarded value instead of an exception.
  Json args = Json::parse(text.begin(), text.end(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    args = Json::object();
    for (auto key : kKeys) args[std::string(key)] = std::string(text);
  }

  std::string before;
  {
    // The guard lives only in this block, so the lock is released before tool_dispatch runs on the
    // same store.
    auto g = store::store_lock(store);
    if (!g.ok()) fail("lock");
    store::Connection& conn = g->conn();
    before = snapshot(conn);
    // One patch goes to both readers, so each also meets keys meant for the other.
    const Json patch = mcp::tools::tool_args_to_patch(args, "company_id");
    if (!patch.is_object()) fail("a patch that is not an object");
    (void)clients::company_patch_from_json(patch);
    (void)clients::contact_patch_from_json(patch);
    (void)mcp::tools::rule_update_args_parse(conn, args);
    std::vector<std::string> domains;
    if (auto d = args.find("domains"); d != args.end() && d->is_array()) {
      for (const auto& item : *d)
        if (item.is_string()) domains.push_back(item.get<std::string>());
    }
    const auto name = args.find("name");
    (void)mcp::tools::company_conflict_find(conn, name != args.end() && name->is_string() ? name->get<std::string>() : "",
                                            domains);
    if (snapshot(conn) != before) fail("a reader wrote");
  }

  // The byte wraps around the list: 4 and 10 both pick update_rule. The result is dereferenced
  // unchecked, so each name in kTools must be a registered tool.
  const auto& row = *mcp::tools::tool_find(kTools[data[0] % std::size(kTools)]);
  auto r = mcp::tools::tool_dispatch(host, row, args);
  auto g = store::store_lock(store);
  if (!g.ok()) fail("lock");
  if (g->conn().in_transaction()) fail("a transaction left open");
  // The readers left the tables alone, so the earlier snapshot is still the state just before the
  // call. A successful call may change them and is not compared.
  if (!r.ok() && snapshot(g->conn()) != before) fail("a refused call changed a table");
  return 0;
}
