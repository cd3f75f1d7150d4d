// What an incremental sync of the generated corpus leaves in the profile, held against a digest
// taken from a known good build: every row of every table and every term of every full-text index
// (its column and position too), so a faster sync that stores anything else, or leaves anything
// out, fails here. The corpus is the benchmark's, with real documents beside it (PDF, DOCX, ODT,
// plain text, one that gives no text) so the attachment texts are more than the corpus's CSV.
//
// The digests are in tests/data/sync/synced_profile.txt, one line per table that holds rows:
// "name digest rows".
// A change that means to store something else writes the new lines there; on a mismatch the test
// prints them and leaves the whole dump in its temporary directory's place for a diff.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imap/imap_settings.h"
#include "lib/base64.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "support/documents.h"
#include "support/dovecot.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"
#include "sync_corpus.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

namespace fs = std::filesystem;

constexpr int kCorpusMessages = 7 * 30;

// Columns whose values come from the run rather than from the mail: the server's port,
// UIDVALIDITY and modification sequence, and times taken from the clock. Each must exist.
const std::set<std::string> kRunColumns = {
    "accounts.imap_port",   "accounts.last_sync",    "folders.uidvalidity",
    "folders.highest_modseq", "folders.flags_at",    "sync_accounts.other_checked",
};
// The profile's random device name.
constexpr const char* kSettingsRows = "SELECT * FROM settings WHERE key != 'statesync.device'";

std::string with_documents(int n, const std::vector<std::array<std::string, 3>>& documents) {
  std::string out = "From: Dokumenty <dok@example.org>\r\nTo: tester@example.com\r\nSubject: Dokumenty " +
                    std::to_string(n) + "\r\nDate: Tue, 2 Jan 2024 09:00:0" + std::to_string(n) +
                    " +0100\r\nMessage-ID: <docs-" + std::to_string(n) +
                    "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"d\"\r\n\r\n"
                    "--d\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nW załącznikach.\r\n";
  for (const auto& [name, type, bytes] : documents) {
    out += "--d\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(bytes) + "\r\n";
  }
  return out + "--d--\r\n";
}

std::vector<std::string> mailbox() {
  std::vector<std::string> out;
  for (int i = 0; i < kCorpusMessages; ++i) {
    out.push_back(corpus::message(i, "tester@example.com", corpus::Dates::InOrder));
    if (i % 50 != 10) continue;
    const int n = i / 50;
    out.push_back(with_documents(
        n, {{"oferta-" + std::to_string(n) + ".pdf", "application/pdf", test::pdf_text("Oferta Zielona " + std::to_string(n))},
            {"umowa.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
             test::docx("<w:p><w:r><w:t>Umowa ramowa " + std::to_string(n) + "</w:t></w:r></w:p>")},
            {"notatka.odt", "application/vnd.oasis.opendocument.text",
             test::odt("<text:p>Notatka spotkania " + std::to_string(n) + "</text:p>")},
            {"uwagi.txt", "text/plain", "Uwagi do zamówienia " + std::to_string(n)},
            {"pusty.pdf", "application/pdf", "%PDF-1.4 nothing"}}));
  }
  return out;
}

std::string rendered(sqlite3_stmt* st, int column) {
  switch (sqlite3_column_type(st, column)) {
    case SQLITE_NULL: return "NULL";
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(st, column));
    case SQLITE_FLOAT: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, column));
      return buf;
    }
    case SQLITE_BLOB: {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, column));
      std::string out = "x'";
      for (int i = 0; i < sqlite3_column_bytes(st, column); ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
      }
      return out + "'";
    }
    default: {
      std::string out = "'";
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      for (int i = 0; i < sqlite3_column_bytes(st, column); ++i) {
        if (p[i] == '\'' || p[i] == '\\') out += '\\';
        if (p[i] == '\n') out += "\\n";
        else if (p[i] == '\r') out += "\\r";
        else out += p[i];
      }
      return out + "'";
    }
  }
}

// Every row of `sql`'s answer as one line, sorted, leaving out the run's columns of `table`.
std::vector<std::string> rows_of(store::Connection& conn, const std::string& table, const std::string& sql,
                                 std::set<std::string>& left_out) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(conn.raw(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  std::vector<std::string> rows;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string line;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const std::string name = sqlite3_column_name(st, c);
      if (kRunColumns.contains(table + "." + name)) {
        left_out.insert(table + "." + name);
        continue;
      }
      line += name + "=" + rendered(st, c) + " ";
    }
    rows.push_back(std::move(line));
  }
  sqlite3_finalize(st);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string digest_of(const std::vector<std::string>& rows) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const auto& r : rows) EVP_DigestUpdate(ctx, r.data(), r.size() + 1);  // with its terminator
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Each table by name: the plain tables row by row, and each full-text index term by term
// through an fts5vocab table over it (the indexes hold no content to read back).
std::map<std::string, std::vector<std::string>> profile_dump(store::Connection& conn, std::set<std::string>& left_out) {
  std::vector<std::pair<std::string, bool>> tables;  // name, full-text index
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn.raw(),
                       "SELECT name, sql LIKE 'CREATE VIRTUAL TABLE%USING fts5%' FROM sqlite_schema WHERE type = "
                       "'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1) != 0);
    }
    sqlite3_finalize(st);
  }
  std::vector<std::string> indexes;
  for (const auto& [name, fts] : tables)
    if (fts) indexes.push_back(name);
  auto shadow = [&](const std::string& name) {
    return std::any_of(indexes.begin(), indexes.end(),
                       [&](const std::string& i) { return name.size() > i.size() && name.starts_with(i + "_"); });
  };
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, fts] : tables) {
    if (shadow(name)) continue;
    if (!fts) {
      out[name] = rows_of(conn, name, name == "settings" ? kSettingsRows : "SELECT * FROM \"" + name + "\"", left_out);
      continue;
    }
    const std::string vocab = "temp.\"vocab_" + name + "\"";
    EXPECT_TRUE(conn.exec("CREATE VIRTUAL TABLE IF NOT EXISTS " + vocab + " USING fts5vocab(main, \"" + name +
                          "\", instance)")
                    .ok());
    out[name] = rows_of(conn, name, "SELECT * FROM " + vocab, left_out);
  }
  return out;
}

fs::path digests_file() { return fs::path(TORVELLE_TEST_DATA) / "sync" / "synced_profile.txt"; }

TEST(SyncedProfile, TheCorpusStoresTheSameRowsTextsAndIndexTerms) {
  test::DovecotOptions o;
  o.quota_messages = 1000000;
  test::DovecotServer server(o);
  auto previous = platform::set_credential_store(platform::make_memory_credential_store());
  fixture::SyncDb db;
  db.add_account(1, 120, server.imap_port(), server.user());
  ASSERT_TRUE(imap::credential_entry("imap-1")->set_password(server.password()).ok());
  SyncState state;
  SchedulerShared shared;
  // The first run finds an empty inbox; the second takes the new mail by the incremental road,
  // in batches through the pipeline, as the benchmark does.
  sync_run::account_sync_run(db.store(), state, shared, 1, false, {});
  ASSERT_TRUE(server.append_messages("INBOX", mailbox()).ok());
  sync_run::account_sync_run(db.store(), state, shared, 1, false, {});
  ASSERT_FALSE(db.text("SELECT last_error FROM accounts WHERE id = 1"));
  ASSERT_EQ(db.count("SELECT count(*) FROM messages"), kCorpusMessages + 4);
  ASSERT_EQ(db.count("SELECT count(*) FROM attachment_texts WHERE text LIKE '%Zielona%'"), 4);

  std::map<std::string, std::vector<std::string>> dump;
  std::set<std::string> left_out;
  {
    auto g = db.lock();
    dump = profile_dump(g.conn(), left_out);
  }
  EXPECT_EQ(left_out, kRunColumns);
  std::ostringstream actual;
  // Empty tables are left out, so that a table added for something else does not count here.
  for (const auto& [name, rows] : dump) {
    if (!rows.empty()) actual << name << ' ' << digest_of(rows) << ' ' << rows.size() << '\n';
  }

  std::ifstream in(digests_file());
  std::stringstream expected;
  expected << in.rdbuf();
  if (actual.str() != expected.str()) {
    const fs::path where = fs::temp_directory_path() / "synced_profile_dump.txt";
    std::ofstream outf(where);
    for (const auto& [name, rows] : dump) {
      for (const auto& r : rows) outf << name << ": " << r << '\n';
    }
    ADD_FAILURE() << "the stored profile differs from " << digests_file() << " (the whole dump is in " << where
                  << "):\n"
                  << actual.str();
  }
  platform::set_credential_store(std::move(previous));
}

}  // namespace
}  // namespace torvelle::sync
