// Folder names (modified UTF-7, name keys, segments and depth), roles by name, the listing's
// order and filters, and STATUS, against the scripted server.
#include <gtest/gtest.h>

#include "imap/imap_folders.h"
#include "imap/imap_utf7.h"
#include "imap_script.h"

namespace torvelle::imap {
namespace {

using test::commands;
using test::connect_fake;
using test::FakeConn;
using test::FakeImapServer;
using test::respond;

TEST(ImapUtf7, DecodesRunsAndKeepsWhatItCannotRead) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // A run that can't be decoded strictly is kept as written, and its neighbours are still decoded.
  // AQU holds 18 bits: 16 make U+0105 and the last two are zero. In AQV those two bits are 01, so
  // the run is rejected. AGE would give a plain "a", which the encoding requires to be written
  // directly. The slash is outside the alphabet because modified UTF-7 uses a comma in its place.
  const Case cases[] = {
      {"plain ASCII", "INBOX/Sent Items", "INBOX/Sent Items"},
      {"ampersand", "A&-B", "A&B"},
      {"one letter", "&AQU-", "ą"},
      {"Polish word", "Wys&AUI-ane", "Wysłane"},
      {"German word", "Entw&APw-rfe", "Entwürfe"},
      {"Japanese", "&ZeVnLIqe-", "日本語"},
      {"surrogate pair", "&2D3eAA-", "😀"},
      {"run then ampersand", "&AQU-&-x", "ą&x"},
      {"character outside the alphabet", "a&AQ/-b", "a&AQ/-b"},
      {"no closing dash", "a&AQU", "a&AQU"},
      {"leftover bits", "&AQV-", "&AQV-"},
      {"unpaired surrogate", "&2D0-", "&2D0-"},
      {"run that spells ASCII", "&AGE-", "&AGE-"},
      {"bad run beside a good one", "&AQ/-&AQU-", "&AQ/-ą"},
      {"raw UTF-8 passes", "Archiwum/Wysłane", "Archiwum/Wysłane"},
      {"invalid UTF-8 replaced", "a\xff", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(imap_utf7_decode(c.in), c.out) << c.name;
}

// An ampersand becomes "&-", and neighbouring non-ASCII letters share one run: "ąę" is encoded as
// &AQUBGQ-, not as two runs. The space before it stays outside the run.
TEST(ImapUtf7, EncodesAndRoundTrips) {
  EXPECT_EQ(imap_utf7_encode("Wysłane"), "Wys&AUI-ane");
  EXPECT_EQ(imap_utf7_encode("A&B"), "A&-B");
  EXPECT_EQ(imap_utf7_encode("日本語"), "&ZeVnLIqe-");
  EXPECT_EQ(imap_utf7_encode("Kosz/Usunięte ąę"), "Kosz/Usuni&ARk-te &AQUBGQ-");
  // The round trip includes an emoji, which needs a surrogate pair in UTF-16, next to a literal
  // ampersand.
  for (const char* text : {"Zażółć gęślą jaźń", "😀 & 😀", "~tilde&", "ÄÖÜ ß", "plain"})
    EXPECT_EQ(imap_utf7_decode(imap_utf7_encode(text)), text) << text;
}

// The key lets differently typed names compare equal. It trims the ends, folds inner whitespace to
// one space, lower-cases and removes accents. The Polish ł has no Unicode decomposition, so
// stripping combining marks alone would not turn it into l, and ß grows to two letters. A no-break
// space counts as whitespace too.
TEST(FolderNames, KeysFoldCaseLettersAndSpaces) {
  EXPECT_EQ(folder_name_key("  Gelöschte   Elemente "), "geloschte elemente");
  EXPECT_EQ(folder_name_key("Entwürfe"), "entwurfe");
  EXPECT_EQ(folder_name_key("WYSŁANE"), "wyslane");
  EXPECT_EQ(folder_name_key("Straße"), "strasse");
  EXPECT_EQ(folder_name_key("ŻÓŁW ĆĘŃŚŹĄ"), "zolw censza");
  EXPECT_EQ(folder_name_key("Sent\u00a0\tItems"), "sent items");
}

// Depth is the number of segments above the last one, except that a leading INBOX, [Gmail] or
// [Google Mail] is not counted. INBOX.Sent is therefore at 0 and Projects/Sent at 1. Empty
// segments are kept, so "a..b" has depth 2. Without a delimiter, or with an empty one, the name is
// not split.
TEST(FolderNames, SegmentsAndDepth) {
  struct Case {
    const char* name;
    std::optional<std::string> delimiter;
    std::vector<std::string> segments;
    unsigned depth;
  };
  const Case cases[] = {
      {"Sent", "/", {"Sent"}, 0},
      {"INBOX.Sent", ".", {"INBOX", "Sent"}, 0},
      {"[Gmail]/Sent Mail", "/", {"[Gmail]", "Sent Mail"}, 0},
      {"[Google Mail]/Spam", "/", {"[Google Mail]", "Spam"}, 0},
      {"Projects/Sent", "/", {"Projects", "Sent"}, 1},
      {"a..b", ".", {"a", "", "b"}, 2},
      {"INBOX", "/", {"INBOX"}, 0},
      {"a/b", std::nullopt, {"a/b"}, 0},
      {"a/b", "", {"a/b"}, 0},
  };
  for (const auto& c : cases) {
    ImapFolder f;
    f.name = c.name;
    f.delimiter = c.delimiter;
    auto segments = folder_segments(f);
    EXPECT_EQ(segments, c.segments) << c.name;
    EXPECT_EQ(folder_depth(segments), c.depth) << c.name;
  }
}

// The name must be exactly Torvelle, either at the top or directly below INBOX. Case is ignored
// for INBOX but not for Torvelle. The form below INBOX counts only with the server's own
// delimiter, so "INBOX.Torvelle" does not match when the delimiter is a slash.
TEST(FolderNames, SyncFolderName) {
  const std::optional<std::string> slash = "/";
  EXPECT_TRUE(is_sync_folder_name("Torvelle", slash));
  EXPECT_TRUE(is_sync_folder_name("Torvelle", std::nullopt));
  EXPECT_TRUE(is_sync_folder_name("INBOX/Torvelle", slash));
  EXPECT_TRUE(is_sync_folder_name("inbox/Torvelle", slash));
  EXPECT_TRUE(is_sync_folder_name("INBOX.Torvelle", std::string(".")));
  EXPECT_FALSE(is_sync_folder_name("inbox/torvelle", slash));
  EXPECT_FALSE(is_sync_folder_name("Projects/Torvelle", slash));
  EXPECT_FALSE(is_sync_folder_name("INBOX/Torvelle", std::nullopt));
  EXPECT_FALSE(is_sync_folder_name("INBOX.Torvelle", slash));
  EXPECT_FALSE(is_sync_folder_name("INBOX/Torvelle/x", slash));
  EXPECT_FALSE(is_sync_folder_name("torvelle", slash));
}

ImapFolder folder(std::string path, std::optional<std::string> role = std::nullopt, bool selectable = true,
                  std::string delimiter = "/") {
  ImapFolder f;
  // The path is copied, not moved, because the next line decodes it into the name. Tests therefore
  // pass names in their encoded form.
  f.path = path;
  f.name = imap_utf7_decode(path);
  f.delimiter = delimiter;
  f.role = std::move(role);
  f.selectable = selectable;
  return f;
}

// (path, role, by name) after folder_role_by_name.
using Roles = std::vector<std::tuple<std::string, std::optional<std::string>, bool>>;

// Reduces the folders to the fields that matter here, as tuples that can be compared in one step.
Roles roles_of(const std::vector<ImapFolder>& folders) {
  Roles out;
  for (const auto& f : folders) out.emplace_back(f.path, f.role, f.role_by_name);
  return out;
}

TEST(FolderRoles, ByNameUnlessAServerMarkedFolderIsHigher) {
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::vector<ImapFolder> folders;
    Roles expected;
  };
  // A role from the server is never changed. A name gives a role only to a selectable folder, and
  // only at the shallowest depth found: Trash and Kosz at depth 0 both become trash, while
  // Old/Trash at depth 1 gets nothing. A marked folder higher up also rules out deeper names, but
  // one at the same depth does not, so Sent Items is still named beside Sent.
  const Case cases[] = {
      {"under INBOX with dots",
       {folder("INBOX", "inbox", true, "."), folder("INBOX.Sent Items", none, true, ".")},
       {{"INBOX", "inbox", false}, {"INBOX.Sent Items", "sent", true}}},
      {"marked and named side by side",
       {folder("Sent", "sent"), folder("Sent Items")},
       {{"Sent", "sent", false}, {"Sent Items", "sent", true}}},
      {"a marked folder higher up wins",
       {folder("Sent", "sent"), folder("Archiwum"), folder("Archiwum/Wys&AUI-ane")},
       {{"Sent", "sent", false}, {"Archiwum", "archive", true}, {"Archiwum/Wys&AUI-ane", none, false}}},
      {"deeper only candidate", {folder("Projects/Archive")}, {{"Projects/Archive", "archive", true}}},
      {"only the shallowest candidates",
       {folder("Trash"), folder("Old/Trash"), folder("Kosz")},
       {{"Trash", "trash", true}, {"Old/Trash", none, false}, {"Kosz", "trash", true}}},
      {"not selectable", {folder("Kosz", none, false)}, {{"Kosz", none, false}}},
      {"marked though not selectable", {folder("Bin", "trash", false)}, {{"Bin", "trash", false}}},
      {"German and Polish names",
       {folder("  Gel&APY-schte   Elemente "), folder("Entw&APw-rfe"), folder("WYS&AUE-ANE"), folder("Spamverdacht")},
       {{"  Gel&APY-schte   Elemente ", "trash", true},
        {"Entw&APw-rfe", "drafts", true},
        {"WYS&AUE-ANE", "sent", true},
        {"Spamverdacht", "junk", true}}},
      {"Gmail folders", {folder("[Gmail]/Spam")}, {{"[Gmail]/Spam", "junk", true}}},
      {"INBOX itself is no candidate", {folder("INBOX")}, {{"INBOX", none, false}}},
  };
  for (const auto& c : cases) {
    // The table is const and folder_role_by_name edits the vector in place, so it works on a copy.
    std::vector<ImapFolder> folders = c.folders;
    folder_role_by_name(folders);
    EXPECT_EQ(roles_of(folders), c.expected) << c.name;
  }
}

// ---- against the scripted server ----

class ImapFolderList : public test::EnglishUi {};

// Runs one LIST against a scripted answer, whose lines must carry their own CRLF, and can also
// hand back the commands the client sent. A failed listing is recorded as a test failure and
// returns an empty vector.
std::vector<ImapFolder> list_with(const std::string& answer, std::vector<std::string>* sent = nullptr) {
  FakeImapServer server(respond([&](FakeConn& c, const std::string& tag, const std::string&) {
    c.send(answer + tag + " OK LIST done\r\n");
  }));
  std::vector<ImapFolder> folders;
  {
    auto s = connect_fake(server);
    auto r = imap_list_folders(s);
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // a vector can't do.
    EXPECT_TRUE(r.ok()) << error_display(r.error());
    if (r.ok()) folders = std::move(r).value();
  }
  // The session ended with the block above, so the server is joined after its client has gone, and
  // the commands are read once it has finished.
  server.join();
  if (sent) *sent = commands(server);
  return folders;
}

TEST_F(ImapFolderList, ListsSortedWithRolesAndWithoutTheSyncFolder) {
  std::vector<std::string> sent;
  // The answer mixes atoms, quoted strings and a literal as folder names, a NIL delimiter, a run
  // that can't be decoded and an EXISTS line that must not become a folder.
  auto folders = list_with(
      "* LIST (\\HasNoChildren) \"/\" Zebra\r\n"
      "* LIST (\\HasChildren) \"/\" Inbox\r\n"
      "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent\"\r\n"
      "* LIST (\\HasNoChildren) \"/\" \"Sent Items\"\r\n"
      "* LIST (\\Noselect \\HasChildren) \"/\" Archiwum\r\n"
      "* LIST (\\HasNoChildren) \"/\" \"Archiwum/Wys&AUI-ane\"\r\n"
      "* LIST (\\HasNoChildren) \"/\" Torvelle\r\n"
      "* LIST (\\HasNoChildren) \"/\" Inbox/Torvelle\r\n"
      "* LIST (\\HasNoChildren) \"/\" inbox/torvelle\r\n"
      "* LIST (\\HasNoChildren) \"/\" \"Projects/Torvelle\"\r\n"
      "* LIST (\\HasNoChildren \\All \\Trash) \"/\" {4}\r\nBin!\r\n"
      "* LIST (\\Noselect) NIL \"#news\"\r\n"
      "* LIST (\\HasNoChildren) \"/\" \"A&-B\"\r\n"
      "* LIST (\\HasNoChildren) \"/\" \"Bad&AQ/-run\"\r\n"
      "* 3 EXISTS\r\n",
      &sent);
  EXPECT_EQ(sent, std::vector<std::string>{"LIST \"\" *"});
  std::vector<std::string> paths, names;
  for (const auto& f : folders) {
    paths.push_back(f.path);
    names.push_back(f.name);
  }
  // Inbox comes first although it is spelled in mixed case, and the rest is sorted without regard
  // to case, which puts inbox/torvelle between Bin! and Projects. Torvelle and Inbox/Torvelle are
  // removed, but the lower-case one and the one below Projects stay.
  EXPECT_EQ(paths, (std::vector<std::string>{"Inbox", "#news", "A&-B", "Archiwum", "Archiwum/Wys&AUI-ane",
                                             "Bad&AQ/-run", "Bin!", "inbox/torvelle", "Projects/Torvelle", "Sent",
                                             "Sent Items", "Zebra"}));
  // These indexes are positions in the sorted list above, not in the server's answer.
  EXPECT_EQ(names[2], "A&B");
  EXPECT_EQ(names[4], "Archiwum/Wysłane");
  EXPECT_EQ(names[5], "Bad&AQ/-run");
  auto find = [&](const std::string& path) {
    return *std::find_if(folders.begin(), folders.end(), [&](const ImapFolder& f) { return f.path == path; });
  };
  EXPECT_EQ(find("Inbox").role, "inbox");
  EXPECT_EQ(find("Sent").role, "sent");
  EXPECT_FALSE(find("Sent").role_by_name);
  EXPECT_EQ(find("Sent Items").role, "sent");
  EXPECT_TRUE(find("Sent Items").role_by_name);
  // Its last segment would name it sent, but the marked Sent folder is one level higher, so it
  // gets no role.
  EXPECT_EQ(find("Archiwum/Wys&AUI-ane").role, std::nullopt);
  EXPECT_FALSE(find("Archiwum").selectable);
  // Archiwum would be read as the archive, but \Noselect bars it from getting a role by name.
  EXPECT_EQ(find("Archiwum").role, std::nullopt);
  // \All gives no role here, and \Trash beside it still does.
  EXPECT_EQ(find("Bin!").role, "trash");
  EXPECT_EQ(find("#news").delimiter, std::nullopt);
  EXPECT_EQ(find("Sent").delimiter, "/");
}

TEST_F(ImapFolderList, EmptyAndSingleListings) {
  EXPECT_TRUE(list_with("").empty());
  auto one = list_with("* LIST () \".\" Spam\r\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].role, "junk");
  EXPECT_TRUE(one[0].role_by_name);
}

// The server lists one folder before it refuses. The call must report the NO, with the server's
// text, and not return that one folder as a complete list.
TEST_F(ImapFolderList, RefusedListIsAnError) {
  FakeImapServer server(respond([](FakeConn& c, const std::string& tag, const std::string&) {
    c.send("* LIST () \"/\" INBOX\r\n" + tag + " NO [UNAVAILABLE] try later\r\n");
  }));
  auto s = connect_fake(server);
  auto r = imap_list_folders(s);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_imap_no());
  EXPECT_NE(r.error().text().find("try later"), std::string::npos);
}

TEST_F(ImapFolderList, StatusReadsTheAskedFolder) {
  struct Case {
    const char* name;
    std::string path;
    bool with_modseq;
    std::string answer;
    FolderStatus expected;
    std::string command;
  };
  // A missing message count reads as 0 and other missing items as no value. HIGHESTMODSEQ is
  // ignored unless it was asked for, even when the server sends it, and its value here does not
  // fit in 32 bits. The folder in the answer is compared after unquoting, so "a\"b" still matches.
  const Case cases[] = {
      {"all items", "INBOX", true,
       "* STATUS INBOX (MESSAGES 12 UIDNEXT 40 UIDVALIDITY 7 HIGHESTMODSEQ 99000000000 UNSEEN 2)\r\n",
       {12, 40, 7, 99000000000}, "STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)"},
      {"modseq not asked", "INBOX", false, "* STATUS INBOX (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 5 HIGHESTMODSEQ 9)\r\n",
       {3, 4, 5, std::nullopt}, "STATUS \"INBOX\" (MESSAGES UIDNEXT UIDVALIDITY)"},
      {"missing items", "a\"b", false, "* STATUS \"a\\\"b\" (UIDVALIDITY 5)\r\n", {0, std::nullopt, 5, std::nullopt},
       "STATUS \"a\\\"b\" (MESSAGES UIDNEXT UIDVALIDITY)"},
      {"another folder's answer", "Sent", false, "* STATUS Drafts (MESSAGES 3 UIDNEXT 4)\r\n",
       {0, std::nullopt, std::nullopt, std::nullopt}, "STATUS \"Sent\" (MESSAGES UIDNEXT UIDVALIDITY)"},
  };
  for (const auto& c : cases) {
    FakeImapServer server(respond([&](FakeConn& conn, const std::string& tag, const std::string&) {
      conn.send(c.answer + tag + " OK done\r\n");
    }));
    {
      auto s = connect_fake(server);
      auto st = imap_folder_status(s, c.path, c.with_modseq);
      ASSERT_TRUE(st.ok()) << c.name;
      EXPECT_EQ(st->messages, c.expected.messages) << c.name;
      EXPECT_EQ(st->uid_next, c.expected.uid_next) << c.name;
      EXPECT_EQ(st->uid_validity, c.expected.uid_validity) << c.name;
      EXPECT_EQ(st->highest_modseq, c.expected.highest_modseq) << c.name;
      // A STATUS line about another folder is not mixed into the result. It is kept as one
      // unsolicited response, and in the other cases nothing is left over.
      EXPECT_EQ(s.client().unsolicited().size(), std::string(c.name) == "another folder's answer" ? 1u : 0u) << c.name;
    }
    server.join();
    EXPECT_EQ(commands(server).at(0), c.command) << c.name;
  }
}

TEST_F(ImapFolderList, StatusOfANameWithALineBreakSendsNothing) {
  // This server would accept whatever it received, so the error can only come from the client's
  // own check of the name, made before it writes.
  FakeImapServer server(respond(test::ok_to_all()));
  {
    auto s = connect_fake(server);
    auto st = imap_folder_status(s, "a\r\nA2 DELETE INBOX", false);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().imap_kind(), ImapErrorKind::Validate);
  }
  server.join();
  EXPECT_TRUE(commands(server).empty());
}

}  // namespace
}  // namespace torvelle::imap
