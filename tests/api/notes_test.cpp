/*
 * Checks how the text of a note is cleaned and limited, and what the stored row then holds. The
 * first test runs note_text_check alone over a table of inputs. The other two go through
 * note_add_core on the fixture's connection and read the notes table back with SQL, so they also
 * cover the origin taken from the settings and the order of the checks.
 */
#include "api/notes.h"

#include <gtest/gtest.h>

#include "store/settings.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

class NoteAdd : public test::ApiDb {};

TEST_F(NoteAdd, TextCleaningAndLimits) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> want;  // none: refused
    const char* error = "";
  };
  std::string four_byte;
  // U+1F600 takes four bytes in UTF-8, so this text is 80000 bytes long: it passes only while the
  // limit counts characters, not bytes.
  for (int i = 0; i < 20000; ++i) four_byte += "\U0001F600";
  const std::vector<Case> cases = {
      {"trimmed, inner blank lines kept", "\n\n  a\n\n b \r\n", "a\n\n b"},
      {"CR LF becomes LF, lone CR stays", "a\r\nb\rc", "a\nb\rc"},
      {"NUL removed", std::string("a\0b", 3), "ab"},
      {"only NUL is empty", std::string("\0\0", 2), std::nullopt, "the note is empty"},
      {"only white space is empty", " \r\n\t\u3000", std::nullopt, "the note is empty"},
      {"20000 four-byte characters", four_byte, four_byte},
      {"20001 characters", four_byte + "x", std::nullopt, "the note is too long (at most 20000 characters)"},
  };
  for (const auto& c : cases) {
    auto r = note_text_check(c.in);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.name << " " << error_debug(r.error());
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(error_display(r.error()), c.error) << c.name;
    }
  }
}

TEST_F(NoteAdd, StoresTheCleanedNoteWithAuthorAndOrigin) {
  const auto t = add_ticket();
  // The name has 250 characters and the row below shows an origin of length 200, so a long device
  // name is cut, not refused.
  ASSERT_TRUE(store::settings_set(conn(), "statesync.name", std::string(250, 'N')).ok());
  auto id = note_add_core(conn(), t, "mcp", "  Zadzwonić \r\n jutro ");
  ASSERT_TRUE(id.ok()) << error_debug(id.error());
  EXPECT_EQ(text("SELECT author || '|' || text || '|' || length(origin) || '|' || at || '|' || "
                 "coalesce(edited, 'null') FROM notes WHERE id = " +
                 std::to_string(*id)),
            "mcp|Zadzwonić \n jutro|200|" + std::to_string(clock_.unix_seconds()) + "|null");

  // A blank device name: the host name (whatever it is), never the blank text.
  ASSERT_TRUE(store::settings_set(conn(), "statesync.name", "   ").ok());
  auto second = note_add_core(conn(), t, "user", "x");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(text("SELECT origin FROM notes WHERE id = " + std::to_string(*second)), "   ");
}

TEST_F(NoteAdd, TextIsCheckedBeforeTheTicket) {
  // Both the text and ticket 999 are bad here, so the error tells which check ran first.
  auto empty = note_add_core(conn(), 999, "user", " ");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(error_display(empty.error()), "the note is empty");
  auto missing = note_add_core(conn(), 999, "user", "text");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such ticket");
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 0);
}

}  // namespace
}  // namespace torvelle::api
