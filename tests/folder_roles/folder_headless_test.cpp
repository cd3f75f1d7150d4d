// The folder commands through torvelle-headless against Dovecot: the arguments as the front end
// sends them, the answers and errors as it reads them, and "mail-changed" after the changes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::folder_roles {
namespace {

namespace headless = sync::headless;

// One session with a single child process: the account is added, then roles, looks and
// instructions are changed, and at the end the folders that carried them are deleted. Later steps
// rely on the ids and settings of earlier ones.
TEST(FolderHeadless, CommandsAsTheFrontEndCallsThem) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  ASSERT_TRUE(server.create_mailbox("Projekty").ok());
  ASSERT_TRUE(server.create_mailbox("Projekty/Alfa").ok());
  // The only message the test puts in the tree, which is why the delete check further down expects
  // 1.
  ASSERT_TRUE(server.save_message("Projekty/Alfa", "Subject: a\r\n\r\nx\r\n").ok());
  test::TempDir data("torvelle-folder-headless");
  headless::Child child(data.path());
  child.mark();
  Json input = test::plain_account_input(server);
  auto added = child.call(1, "account_add", {{"input", input}});
  ASSERT_TRUE(added && added->contains("ok")) << (added ? added->dump() : "no answer");
  ASSERT_TRUE(child.wait_mail_changed(3));

  // Opened beside the running child, to look up ids and check rows. It comes after the wait, as
  // the folder rows are needed right away.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  const std::int64_t account = store::query_one<std::int64_t>(*db, "SELECT id FROM accounts").value_or(-1);
  auto id_of = [&](const std::string& path) {
    // A missing row becomes -1, which the check that projects is above 0 catches.
    return store::query_one<std::int64_t>(*db, "SELECT id FROM folders WHERE path = ?1", path).value_or(-1);
  };
  const std::int64_t projects = id_of("Projekty"), alfa = id_of("Projekty/Alfa");
  ASSERT_GT(projects, 0);

  auto roles = child.call(2, "folder_roles_get", {{"accountId", account}});
  ASSERT_TRUE(roles && roles->contains("ok")) << roles->dump();
  // The list has a fixed order that the test relies on: Sent is at index 0 and archive at index 4.
  EXPECT_EQ((*roles)["ok"]["roles"].size(), 5u);
  EXPECT_EQ((*roles)["ok"]["roles"][0]["used"]["path"], "Sent");

  auto inbox =
      child.call(3, "folder_roles_set", {{"accountId", account}, {"role", "inbox"}, {"choice", Json::object()}});
  ASSERT_TRUE(inbox && inbox->contains("err"));
  // Set after the refused call, so that only the changes that follow count towards the wait below.
  child.mark();
  auto chosen = child.call(4, "folder_roles_set",
                           {{"accountId", account}, {"role", "archive"}, {"choice", {{"folderId", projects}}}});
  ASSERT_TRUE(chosen && chosen->contains("ok")) << chosen->dump();
  EXPECT_EQ((*chosen)["ok"]["roles"][4]["choice"], "folder");
  // A folderId of null is a valid choice, not a missing argument.
  auto back = child.call(5, "folder_roles_set",
                         {{"accountId", account}, {"role", "archive"}, {"choice", {{"folderId", nullptr}}}});
  ASSERT_TRUE(back && back->contains("ok")) << back->dump();

  auto look = child.call(6, "folder_look_set", {{"id", alfa}, {"icon", "star"}, {"color", "teal"}});
  ASSERT_TRUE(look && look->contains("ok")) << look->dump();
  auto ai = child.call(7, "folder_ai_set", {{"id", projects}, {"text", "Odpowiadaj po polsku."}});
  ASSERT_TRUE(ai && ai->contains("ok")) << ai->dump();
  // The one folder that inherits is Projekty/Alfa.
  EXPECT_EQ((*ai)["ok"]["inheriting"], 1);
  auto inherited = child.call(8, "folder_ai_get", {{"id", alfa}});
  EXPECT_EQ((*inherited)["ok"]["effective"]["sourceId"], projects);
  // Four changes since the mark: two role choices, one look and one set of instructions. Reading
  // the instructions is not a change.
  EXPECT_TRUE(child.wait_mail_changed(4));

  auto check = child.call(9, "folder_delete_check", {{"id", projects}});
  ASSERT_TRUE(check && check->contains("ok")) << check->dump();
  // The message lies in Projekty/Alfa, so the check counts the whole tree below the folder.
  EXPECT_EQ((*check)["ok"]["messages"], 1);
  EXPECT_EQ((*check)["ok"]["needsName"], true);
  // The expected count is right, but the name that needsName asked for is missing, so nothing may
  // be deleted yet.
  auto refused = child.call(10, "folder_delete", {{"id", projects}, {"expected", 1}});
  ASSERT_TRUE(refused && refused->contains("err"));
  auto deleted = child.call(11, "folder_delete", {{"id", projects}, {"confirmName", "Projekty"}, {"expected", 1}});
  ASSERT_TRUE(deleted && deleted->contains("ok")) << deleted->dump();
  // Subfolders go before their parent.
  EXPECT_EQ((*deleted)["ok"]["deleted"], Json::array({"Projekty/Alfa", "Projekty"}));
  // The only look belonged to Projekty/Alfa and must go together with its folder.
  EXPECT_EQ(store::query_one<std::int64_t>(*db, "SELECT count(*) FROM folder_looks").value_or(-1), 0);

  auto discard = child.call(12, "pending_sent_discard", {{"accountId", account}});
  ASSERT_TRUE(discard && discard->contains("ok")) << discard->dump();
  child.finish();
}

}  // namespace
}  // namespace torvelle::folder_roles
