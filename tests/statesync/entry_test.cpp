// Sync entries as mail messages: the exact bytes we write, and what the reader keeps of what
// others wrote.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/base64.h"
#include "mime/mime_message.h"
#include "statesync/transport/entry.h"
#include "support/alloc_count.h"
#include "support/documents.h"

namespace torvelle::statesync {
namespace {

std::string gunzip(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// A message of the folder as another writer (or a stranger) might have put it there.
struct Msg {
  std::string payload;  // the bytes inside the attachment (gzip applied unless raw_body)
  std::optional<std::string> sync_header = "1";
  std::string extra_headers;
  std::string name = "torvelle-sync.json.gz";
  std::string ctype = "application/gzip";
  bool raw_body = false;

  std::string build() const {
    std::string m = "From: a@b.invalid\r\n" + extra_headers;
    if (sync_header) m += "X-Torvelle-Sync: " + *sync_header + "\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    m += "--b\r\nContent-Type: text/plain\r\n\r\nnotice\r\n";
    m += "--b\r\nContent-Type: " + ctype + "; name=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += base64_encode(raw_body ? payload : torvelle::test::gzip(payload)) + "\r\n--b--\r\n";
    return m;
  }
};

std::string doc(std::string_view records, std::string_view head = R"("v":1,"type":"log","device":"dev-a","seq":3)") {
  return "{" + std::string(head) + ",\"records\":[" + std::string(records) + "]}";
}

SyncEntry entry_of(const SyncReadResult& r) {
  if (const auto* e = std::get_if<SyncEntry>(&r)) return *e;
  ADD_FAILURE() << "not an entry"
                << (std::holds_alternative<SyncReadError>(r) ? ": " + sync_read_error_text(std::get<SyncReadError>(r))
                                                              : std::string());
  return {};
}

std::string error_of(const SyncReadResult& r) {
  if (const auto* e = std::get_if<SyncReadError>(&r)) return sync_read_error_text(*e);
  return std::holds_alternative<NotSyncEntry>(r) ? "not a sync entry" : "entry";
}

SyncEntry sample_entry() {
  SyncEntry e;
  e.type = "snapshot";
  e.device = "dev-a";
  e.seq = 7;
  e.created = 1700000000123;
  SyncRecord contact{"c", "jan@example.com", {}, {}};
  contact.fields["vip"] = WireField{Json(true), 1700000000000, "dev-a"};
  contact.fields["name"] = WireField{Json("Jan \"Kowalski\" — łódź"), 1700000000001, "dev-b"};
  contact.fields["Notes"] = WireField{Json::parse(R"({"z":1,"a":[1.5,null]})"), 5, "dev-a"};
  SyncRecord ticket{"t", "m1@example.com", {"m1@example.com", "m2@example.com"}, {}};
  ticket.fields["status"] = WireField{Json("open"), 9, "dev-a"};
  ticket.fields["fu_off"] = WireField{Json(false), 9, "dev-a"};
  SyncRecord rule{"r", "5c1d1f3a-0000-4000-8000-000000000001", {}, {}};
  e.records = {contact, ticket, rule};
  return e;
}

std::string attachment_bytes(const std::string& message) {
  auto mime = mime::MimeMessage::parse(message);
  EXPECT_TRUE(mime.has_value());
  const auto& parts = mime->parts();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].file_name == "torvelle-sync.json.gz") return mime->part_bytes(i);
  }
  ADD_FAILURE() << "no attachment";
  return {};
}

// The newer-format text in English for the duration of a test.
struct English {
  English() { i18n::set_ui_language(i18n::kEnglish); }
  ~English() { i18n::set_ui_language(i18n::kPolish); }
  English(const English&) = delete;
  English& operator=(const English&) = delete;
};

// 2023-11-14 22:13:20.456 UTC
constexpr std::int64_t kNow = 1700000000456;

TEST(WriteSyncEntry, GoldenBytes) {
  const std::string m = write_sync_entry_at(sample_entry(), std::string(" Büro-PC.local "), kNow);
  const std::string want_head =
      "From: Torvelle <sync@torvelle.invalid>\r\n"
      "To: Torvelle <sync@torvelle.invalid>\r\n"
      "Subject: =?UTF-8?B?VG9ydmVsbGU6IHN5bmNocm9uaXphY2phIChzdGFuIHBlxYJueSk=?=\r\n"
      "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
      "Message-ID: <sync-dev-a-7-1700000000456@torvelle.invalid>\r\n"
      "MIME-Version: 1.0\r\n"
      "X-Torvelle-Sync: 1\r\n"
      "X-Torvelle-Device: dev-a\r\n"
      "X-Torvelle-Seq: 7\r\n"
      "X-Torvelle-Type: snapshot\r\n"
      "X-Torvelle-Data: tickets vip rules\r\n"
      "X-Torvelle-Host: =?UTF-8?B?QsO8cm8tUEM=?=\r\n"
      "Content-Type: multipart/mixed; boundary=\"torvelle-dev-a-7\"\r\n"
      "\r\n"
      "--torvelle-dev-a-7\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n";
  ASSERT_EQ(m.substr(0, want_head.size()), want_head);

  const std::string want_json =
      R"({"v":1,"type":"snapshot","device":"dev-a","seq":7,"created":1700000000123,"records":[)"
      R"({"kind":"c","key":"jan@example.com","fields":{"Notes":{"v":{"a":[1.5,null],"z":1},"ts":5,"d":"dev-a"},)"
      R"("name":{"v":"Jan \"Kowalski\" — łódź","ts":1700000000001,"d":"dev-b"},)"
      R"("vip":{"v":true,"ts":1700000000000,"d":"dev-a"}}},)"
      R"({"kind":"t","key":"m1@example.com","refs":["m1@example.com","m2@example.com"],)"
      R"("fields":{"fu_off":{"v":false,"ts":9,"d":"dev-a"},"status":{"v":"open","ts":9,"d":"dev-a"}}},)"
      R"({"kind":"r","key":"5c1d1f3a-0000-4000-8000-000000000001","fields":{}}]})";
  const std::string gz = attachment_bytes(m);
  ASSERT_GE(gz.size(), 18u);
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(gunzip(gz), want_json);

  // Everything after the notice part: the data part's headers, its lines and the closing line.
  const std::string lines =
      "H4sIAAAAAAAA/21RQU7DMBD8SrRnp6pbokJOnEHiAzRCxlmLkMQOsRMoUSTEG/gJN66oH+ElrCGk\r\n"
      "aYsPq9V4djyz7qCFmDNwmwohBqtFZe+MAwYptpn0GDWhIMDiA8QrBrJG4TClsdV8OHyxZFCjNHVq\r\n"
      "Ib7uIM80EUDSWI4b6u6FPscnUVYFzqQpCVcZFp7dwZVx+NO0vggS4LOI6aYoEgbP9E5P/ogQkanR\r\n"
      "D2FalDiMwYXQwRouzaMobJ6tIfh6eQu2r5/v6fYDfsd3dsnwTurWS7VZNSi5usFj/nzv6b5nY0Q3\r\n"
      "Riz5QcIald/G8UW52AOS6TJUc2OUGswoSjO4OTsIb51wzd/WwFSo4T/i1Go9Wo0kT7laitBHC098\r\n"
      "OfVlEphPv6jvk/4byMAtUCoCAAA=\r\n";
  const std::string want_tail =
      "--torvelle-dev-a-7\r\n"
      "Content-Type: application/gzip; name=\"torvelle-sync.json.gz\"\r\n"
      "Content-Disposition: attachment; filename=\"torvelle-sync.json.gz\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n" +
      lines + "--torvelle-dev-a-7--\r\n";
  ASSERT_GE(m.size(), want_tail.size());
  EXPECT_EQ(m.substr(m.size() - want_tail.size()), want_tail);

  // The notice: 76-column lines, the last shorter, and the text with its CRLF.
  const std::size_t body_start = want_head.size();
  const std::size_t body_end = m.size() - want_tail.size();
  const std::string notice_b64 = m.substr(body_start, body_end - body_start);
  std::size_t at = 0;
  std::string joined;
  while (at < notice_b64.size()) {
    const std::size_t eol = notice_b64.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    const std::size_t len = eol - at;
    if (eol + 2 < notice_b64.size()) {
      EXPECT_EQ(len, 76u);
    }
    EXPECT_LE(len, 76u);
    joined += notice_b64.substr(at, len);
    at = eol + 2;
  }
  EXPECT_EQ(joined,
            base64_encode("Ta wiadomość przechowuje dane synchronizacji zgłoszeń programu Torvelle między "
                          "komputerami (statusy, priorytety, notatki, kartoteka klientów, reguły). Nie przenoś jej "
                          "i nie usuwaj ręcznie: program sam porządkuje ten folder. Dane można usunąć w Torvelle: "
                          "Ustawienia konta, „Usuń dane synchronizacji z serwera”.\r\n"));
}

TEST(WriteSyncEntry, ReadsBackEqual) {
  const SyncEntry in = sample_entry();
  const std::string m = write_sync_entry_at(in, std::nullopt, kNow);
  EXPECT_EQ(m.find("X-Torvelle-Host"), std::string::npos);
  const SyncEntry out = entry_of(read_sync_entry(m));
  EXPECT_EQ(out.type, in.type);
  EXPECT_EQ(out.device, in.device);
  EXPECT_EQ(out.seq, in.seq);
  EXPECT_EQ(out.created, in.created);
  EXPECT_EQ(out.categories, 1 | 2 | 4);
  ASSERT_EQ(out.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out.records[i].kind, in.records[i].kind);
    EXPECT_EQ(out.records[i].key, in.records[i].key);
    EXPECT_EQ(out.records[i].refs, in.records[i].refs);
  }
  // Fields without a check of their own ("Notes" is not a contact field) are not kept.
  EXPECT_FALSE(out.records[0].fields.contains("Notes"));
  ASSERT_TRUE(out.records[0].fields.contains("vip"));
  EXPECT_EQ(out.records[0].fields.at("vip").v, Json(true));
  EXPECT_EQ(out.records[0].fields.at("name").d, "dev-b");
  EXPECT_EQ(out.records[1].fields.at("status").v, Json("open"));
  EXPECT_EQ(out.records[1].fields.at("status").ts, 9);
}

// Another reader of the same bytes: python's own gzip and json modules.
TEST(WriteSyncEntry, PythonReadsTheAttachment) {
  if (std::system("python3 -c 'import gzip, json' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const auto dir = std::filesystem::temp_directory_path() / ("sync-entry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "a.gz", std::ios::binary) << attachment_bytes(write_sync_entry_at(sample_entry(), "pc", kNow));
  }
  const std::string cmd = "python3 -c 'import gzip,json,sys; d=json.loads(gzip.open(sys.argv[1]).read()); "
                          "assert d[\"seq\"]==7 and d[\"records\"][0][\"fields\"][\"name\"][\"v\"]==\"Jan \\\"Kowalski\\\" — łódź\"; "
                          "assert d[\"records\"][1][\"refs\"]==[\"m1@example.com\",\"m2@example.com\"]; "
                          "assert \"refs\" not in d[\"records\"][0]' " +
                          (dir / "a.gz").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

TEST(WriteSyncEntry, HeaderValues) {
  SyncEntry e;
  e.device = "d1";
  e.type = "Snapshot";
  std::string m = write_sync_entry_at(e, "x", kNow);
  EXPECT_NE(m.find("X-Torvelle-Data: none\r\n"), std::string::npos);
  EXPECT_NE(m.find("X-Torvelle-Type: Snapshot\r\n"), std::string::npos);
  // "zmiany" for anything but exactly "snapshot".
  EXPECT_NE(m.find("Subject: =?UTF-8?B?" + base64_encode("Torvelle: synchronizacja (zmiany)") + "?="), std::string::npos);
  EXPECT_EQ(gunzip(attachment_bytes(m)), R"({"v":1,"type":"Snapshot","device":"d1","seq":0,"created":0,"records":[]})");

  // A mail rule's "vip" field is not the vip category; a kind we do not know is "other".
  SyncRecord rule{"r", "k", {}, {}};
  rule.fields["vip"] = WireField{Json(1), 1, "d1"};
  e.records = {rule, SyncRecord{"zz", "k", {}, {}}};
  m = write_sync_entry_at(e, std::nullopt, kNow);
  EXPECT_NE(m.find("X-Torvelle-Data: rules other\r\n"), std::string::npos);

  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"box.lan", "X-Torvelle-Host: box\r\n"},
      {"BOX.LOCAL", "X-Torvelle-Host: BOX.LOCAL\r\n"},
      {"a=?b", "X-Torvelle-Host: =?UTF-8?B?" + base64_encode("a=?b") + "?=\r\n"},
      {std::string(80, 'h'), "X-Torvelle-Host: " + std::string(60, 'h') + "\r\n"},
  };
  for (const auto& [name, line] : hosts) {
    EXPECT_NE(write_sync_entry_at(e, name, kNow).find(line), std::string::npos) << name;
  }
  EXPECT_EQ(write_sync_entry_at(e, " \t\x01\x7f ", kNow).find("X-Torvelle-Host"), std::string::npos);
}

// The fuzz seeds are entries as another writer makes them (python's gzip): every record of every
// kind they hold reads back.
TEST(ReadSyncEntry, FuzzSeedsAreWholeEntries) {
  // Our own entries, whole; and the hostile ones of the exchange tests, read as entries whose
  // refused fields are left out.
  const struct {
    const char* file;
    std::size_t records;
    std::size_t fields;
  } seeds[] = {
      {"log.eml", 4, 11},
      {"snapshot.eml", 4, 9},
      {"stamp_at_limit.eml", 2, 2},
      {"control_text.eml", 3, 2},
      {"ghost_records.eml", 40, 40},
  };
  const auto dir = std::filesystem::path(TORVELLE_SOURCE_DIR) / "fuzz/seeds/statesync_entry";
  std::size_t seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(file.path().string());
    std::ifstream in(file.path(), std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const SyncEntry e = entry_of(read_sync_entry(raw));
    EXPECT_TRUE(e.rejected.empty());
    std::size_t fields = 0;
    for (const auto& r : e.records) fields += r.fields.size();
    const auto it = std::find_if(std::begin(seeds), std::end(seeds),
                                 [&](const auto& s) { return file.path().filename() == s.file; });
    ASSERT_NE(it, std::end(seeds)) << "a seed without its row here";
    EXPECT_EQ(e.records.size(), it->records);
    EXPECT_EQ(fields, it->fields);
    ++seen;
  }
  EXPECT_EQ(seen, std::size(seeds));
}

TEST(SyncHostClean, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  pc.local ", "pc"},
      {"pc.local.local", "pc.local"},
      {"pc.lan", "pc"},
      {"pc.LAN", "pc.LAN"},
      {"a\x01" "b\xc2\x85" "c", "abc"},
      {"łódź " + std::string(70, 'x'), "łódź " + std::string(55, 'x')},
      {" \x02 ", std::nullopt},
      {".local", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sync_host_clean(in), want) << in;
}

TEST(ReadSyncEntry, FormatHeader) {
  struct Case {
    std::string header;
    std::string want;
  };
  const std::string ok = "entry";
  const std::vector<Case> cases = {
      {"1", ok},
      {" 1.0 ", ok},
      {"+1", ok},
      {"0", ok},  // the document's own "v" decides
      {"2", "the sync data was written by a newer version of Torvelle (format 2, this version knows 1); update the app on this computer"},
      {"-1", "uszkodzony wpis synchronizacji: nagłówek X-Torvelle-Sync: -1"},
      {"jeden", "uszkodzony wpis synchronizacji: nagłówek X-Torvelle-Sync: jeden"},
      {"", "uszkodzony wpis synchronizacji: nagłówek X-Torvelle-Sync: "},
      {"4294967296", "uszkodzony wpis synchronizacji: nagłówek X-Torvelle-Sync: 4294967296"},
  };
  const English english;
  for (const auto& c : cases) {
    Msg m;
    m.payload = doc("");
    m.sync_header = c.header;
    EXPECT_EQ(error_of(read_sync_entry(m.build())), c.want) << c.header;
  }
  // A newer header stops before the body: a body that is no gzip at all changes nothing.
  Msg newer;
  newer.sync_header = "2";
  newer.payload = "not gzip";
  newer.raw_body = true;
  const auto r = read_sync_entry(newer.build());
  ASSERT_TRUE(std::holds_alternative<SyncReadError>(r));
  EXPECT_EQ(std::get<SyncReadError>(r).kind, SyncReadError::Kind::Newer);

  Msg none;
  none.sync_header = std::nullopt;
  none.payload = doc("");
  EXPECT_TRUE(std::holds_alternative<NotSyncEntry>(read_sync_entry(none.build())));
}

TEST(ReadSyncEntry, DocumentHead) {
  const English english;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"v":1,"device":"d","records":[]})", "entry"},
      {R"({"v":0,"device":"d","records":[]})", "uszkodzony wpis synchronizacji: format 0"},
      {R"({"v":1.0,"device":"d","records":[]})", "uszkodzony wpis synchronizacji: brak numeru formatu"},
      {R"({"v":-1,"device":"d","records":[]})", "uszkodzony wpis synchronizacji: brak numeru formatu"},
      {R"({"v":"1","device":"d","records":[]})", "uszkodzony wpis synchronizacji: brak numeru formatu"},
      {R"({"device":"d","records":[]})", "uszkodzony wpis synchronizacji: brak numeru formatu"},
      {R"([1])", "uszkodzony wpis synchronizacji: brak numeru formatu"},
      {R"({"v":99999999999,"device":"d","records":[]})",
       "the sync data was written by a newer version of Torvelle (format 4294967295, this version knows 1); update the app on this computer"},
      {R"({"v":1,"device":")" + std::string(65, 'a') + R"(","records":[]})", "uszkodzony wpis synchronizacji: brak urządzenia"},
      {R"({"v":1,"device":"a_b","records":[]})", "uszkodzony wpis synchronizacji: brak urządzenia"},
      {R"({"v":1,"device":"d","records":{}})", "uszkodzony wpis synchronizacji: brak listy rekordów"},
  };
  for (const auto& [json, want] : cases) {
    Msg m;
    m.payload = json;
    EXPECT_EQ(error_of(read_sync_entry(m.build())), want) << json;
  }

  const std::vector<std::tuple<std::string, std::string, std::int64_t>> heads = {
      {R"("type":"snapshot","seq":-4,"created":12)", "snapshot", -4},
      {R"("type":"Snapshot","seq":3.5)", "log", 0},
      {R"("type":"snapshot ","seq":"7")", "log", 0},
      {R"("type":1,"seq":9223372036854775808)", "log", 0},
  };
  for (const auto& [head, type, seq] : heads) {
    Msg m;
    m.payload = doc("", R"("v":1,"device":"d",)" + head);
    const SyncEntry e = entry_of(read_sync_entry(m.build()));
    EXPECT_EQ(e.type, type) << head;
    EXPECT_EQ(e.seq, seq) << head;
  }
}

TEST(ReadSyncEntry, Framing) {
  // Delivered mail is never an entry, whatever it carries.
  Msg delivered;
  delivered.payload = doc("");
  delivered.extra_headers = "Received: from mx by imap; Tue, 1 Jan 2030 00:00:00 +0000\r\n";
  EXPECT_NE(error_of(read_sync_entry(delivered.build())).find("uszkodzony wpis synchronizacji"), std::string::npos);
  delivered.extra_headers = "Delivered-To: tester+Torvelle@example.com\r\n";
  EXPECT_TRUE(std::holds_alternative<SyncReadError>(read_sync_entry(delivered.build())));

  Msg named;  // the name finds it whatever the type
  named.payload = doc("");
  named.ctype = "application/octet-stream";
  EXPECT_EQ(error_of(read_sync_entry(named.build())), "entry");
  Msg typed;  // the type finds it whatever the name, in any case
  typed.payload = doc("");
  typed.ctype = "APPLICATION/GZIP";
  typed.name = "x.bin";
  EXPECT_EQ(error_of(read_sync_entry(typed.build())), "entry");
  Msg neither;
  neither.payload = doc("");
  neither.ctype = "application/octet-stream";
  neither.name = "x.bin";
  EXPECT_EQ(error_of(read_sync_entry(neither.build())), "uszkodzony wpis synchronizacji: brak załącznika z danymi");

  Msg bad_gzip;
  bad_gzip.payload = "\x1f\x8b garbage that is not deflate";
  bad_gzip.raw_body = true;
  EXPECT_TRUE(error_of(read_sync_entry(bad_gzip.build())).starts_with("uszkodzony wpis synchronizacji: gzip: "));
  Msg cut;
  cut.payload = torvelle::test::gzip(doc("")).substr(0, 15);
  cut.raw_body = true;
  EXPECT_TRUE(error_of(read_sync_entry(cut.build())).starts_with("uszkodzony wpis synchronizacji: gzip: "));

  Msg deep;
  deep.payload = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(error_of(read_sync_entry(deep.build())).starts_with("uszkodzony wpis synchronizacji: JSON: "));
  Msg trailing;
  trailing.payload = doc("") + " x";
  EXPECT_TRUE(error_of(read_sync_entry(trailing.build())).starts_with("uszkodzony wpis synchronizacji: JSON: "));
}

TEST(ReadSyncEntry, Limits) {
  // Exactly 16 MiB is read (the padding header makes up the size); one byte more is not.
  Msg m;
  m.payload = doc("");
  const std::string base = m.build();
  const std::string pad_name = "X-Pad: ";
  std::string exact = pad_name + std::string(kSyncMaxMessage - base.size() - pad_name.size() - 2, 'p') + "\r\n" + base;
  ASSERT_EQ(exact.size(), kSyncMaxMessage);
  EXPECT_EQ(error_of(read_sync_entry(exact)), "entry");
  exact.insert(0, "p");
  EXPECT_EQ(error_of(read_sync_entry(exact)), "wpis synchronizacji jest za duży");

  // Data inflating to exactly 64 MiB is parsed; one byte more is too large.
  std::string data = doc("");
  data.append(kSyncMaxInflated - data.size(), ' ');
  m.payload = data;
  EXPECT_EQ(error_of(read_sync_entry(m.build())), "entry");
  data += ' ';
  m.payload = data;
  EXPECT_EQ(error_of(read_sync_entry(m.build())), "wpis synchronizacji jest za duży");

  std::string many;
  for (int i = 0; i < 500000; ++i) many += i ? ",0" : "0";
  m.payload = doc(many);
  EXPECT_EQ(error_of(read_sync_entry(m.build())), "entry");
  m.payload = doc(many + ",0");
  EXPECT_EQ(error_of(read_sync_entry(m.build())), "wpis synchronizacji jest za duży");
}

// An entry is read within a small multiple of what its records take as text: never as a whole
// document of values beside the entry made of them (an entry of 300,000 records of 33 MB took
// 475 MB). What the reader holds is counted at the allocator, so the bound does not depend on the
// machine's speed or the load.
TEST(ReadSyncEntry, ALargeEntryIsReadWithinASmallMultipleOfItsText) {
  constexpr int kRecords = 100'000;
  std::string records;
  records.reserve(static_cast<std::size_t>(kRecords) * 120);
  for (int i = 0; i < kRecords; ++i) {
    if (i) records += ',';
    records += R"({"kind":"t","key":"ghost-)" + std::to_string(i) + R"(@nowhere.example","fields":{"status":{"v":)"
               R"("closed","ts":)" + std::to_string(1767225600000 + i) + R"(,"d":"dev-evil"}}})";
  }
  Msg m;
  m.payload = doc(records);
  const std::size_t text = m.payload.size();
  records.clear();
  records.shrink_to_fit();
  const std::string raw = m.build();
  m.payload.clear();
  m.payload.shrink_to_fit();

  torvelle::test::thread_heap_peak_reset();
  auto read = read_sync_entry(raw);
  const std::size_t peak = torvelle::test::thread_heap_peak();
  const SyncEntry e = entry_of(read);
  ASSERT_EQ(e.records.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(e.records.back().key, "ghost-99999@nowhere.example");
  EXPECT_EQ(e.records.back().fields.at("status").v, "closed");
  EXPECT_LT(peak, 6 * text) << "read with " << peak << " bytes at once for " << text << " bytes of records";
}

TEST(ReadSyncEntry, Records) {
  std::string refs60;
  for (int i = 0; i < 60; ++i) refs60 += (i ? "," : "") + std::string("\"<r") + std::to_string(i) + "@x>\"";
  const std::string key601(601, 'k');
  const std::string records =
      // Unknown kind: dropped, but counted as "other".
      R"({"kind":"zz","key":"a","fields":{}},)"
      // A contact whose "vip" fails its check still counts as vip; its key is lower-cased.
      R"({"kind":"c","key":"Jan@Example.COM","fields":{"vip":{"v":"yes","ts":1,"d":"d"},)"
      R"("name":{"v":"  Jan  ","ts":2,"d":"d"},"role":{"v":"x","ts":-1,"d":"d"},"shoe":{"v":1,"ts":1,"d":"d"}}},)"
      // Ticket key and references bare, the first 50 kept; "del" on a ticket is ignored.
      R"({"kind":"t","key":"  <m@x>  ","refs":[)" + refs60 + R"(],"fields":{"del":{"v":true,"ts":1,"d":"d"},)"
      R"("status":["open",4,"d"],"category":["x",4,"d","extra"]}},)"
      // A note's references are dropped; a 601-byte key drops the record.
      R"({"kind":"n","key":"n1","refs":["a"],"fields":{}},)"
      R"({"kind":"n","key":")" + key601 + R"(","fields":{}},)"
      // A key that normalises to nothing is dropped.
      R"({"kind":"t","key":"<>","fields":{}},)"
      // A rule with one bad stamp is dropped whole and reported; so is a prio out of range.
      R"({"kind":"r","key":"rule-1","fields":{"pattern":{"v":"a","ts":-1,"d":"d"},"field":{"v":"from","ts":1,"d":"d"}}},)"
      R"({"kind":"r","key":"rule-2","fields":{"prio":{"v":7,"ts":1,"d":"d"}}},)"
      // A stamp past the end of year 9999 is refused like a negative one.
      R"({"kind":"co","key":"d:x.pl","fields":{"name":{"v":"X","ts":253402300800000,"d":"d"},)"
      R"("domains":{"v":[" @X.PL","x.pl",""],"ts":253402300799999,"d":"d"}}},)"
      R"("not an object")";
  Msg m;
  m.payload = doc(records);
  const SyncEntry e = entry_of(read_sync_entry(m.build()));
  EXPECT_EQ(e.categories, 1 | 2 | 4 | 8);
  ASSERT_EQ(e.records.size(), 4u);

  const auto& c = e.records[0];
  EXPECT_EQ(c.kind, "c");
  EXPECT_EQ(c.key, "jan@example.com");
  EXPECT_EQ(c.fields.size(), 1u);
  EXPECT_EQ(c.fields.at("name").v, Json("Jan"));

  const auto& t = e.records[1];
  EXPECT_EQ(t.key, "m@x");
  ASSERT_EQ(t.refs.size(), 50u);
  EXPECT_EQ(t.refs.front(), "r0@x");
  EXPECT_EQ(t.refs.back(), "r49@x");
  EXPECT_EQ(t.fields.size(), 1u);
  EXPECT_EQ(t.fields.at("status").ts, 4);

  EXPECT_EQ(e.records[2].kind, "n");
  EXPECT_TRUE(e.records[2].refs.empty());

  const auto& co = e.records[3];
  EXPECT_FALSE(co.fields.contains("name"));
  EXPECT_EQ(co.fields.at("domains").v, Json::parse(R"(["x.pl"])"));

  ASSERT_EQ(e.rejected.size(), 2u);
  EXPECT_EQ(e.rejected[0].first, "rule-1");
  EXPECT_EQ(e.rejected[0].second, std::vector<std::string>{"pattern"});
  EXPECT_EQ(e.rejected[1].first, "rule-2");
  EXPECT_EQ(e.rejected[1].second, std::vector<std::string>{"prio"});
}

}  // namespace
}  // namespace torvelle::statesync
