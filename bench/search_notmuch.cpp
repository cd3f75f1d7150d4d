// Mail search against notmuch on one generated corpus: SEARCH_BENCH_MESSAGES messages (default
// 100,000; seeded), words drawn from a Zipfian vocabulary of Polish and English words with their
// diacritics, bodies of 20 to 2,000 words (a third of them replies quoting an earlier message),
// 15% HTML-only, one message in five with a text attachment, senders drawn from a Zipfian list.
// The messages are stored through the sync's store path and written as a Maildir for notmuch.
//   SearchNotmuch/Indexing   storing all messages with our index (the entries of the mail, address
//                            and attachment indexes the store path writes) and without it (the index
//                            triggers dropped and the three tables' writes swallowed; the entries'
//                            texts are still made), with the longest commit
//                            of each;
//                            the index task's merge steps, timed apart (total, longest), run after the
//                            batch that ends search::kMergeRequestDelay of store-path time;
//                            the backfill of all of them as the task runs it, a pass and then merge
//                            steps while they find work (total, passes and merges apart, longest of
//                            each, which is the longest Store hold, and the total with the 15 ms
//                            pauses); `notmuch new` over the Maildir.
//   SearchNotmuch/Query/<kind>/<limit>   200 queries of one kind (SEARCH_BENCH_QUERIES), first page at that limit, p50
//                            and p95 ours (mail_search_run on the open connection) and notmuch's
//                            (libnotmuch, database opened once, newest first, subject, sender and
//                            date read for the page), and the hit counts of both summed. Kinds:
//                            0 common word, 1 middle word, 2 rare word, 3 two words, 4 phrase,
//                            5 prefix. notmuch folds no diacritics, so the words are typed as the
//                            corpus writes them; our search folds them anyway.
//   SearchNotmuch/ToolSearch/<kind>/<inbox>   the agent's search_messages through the tool
//                            dispatcher at limit 20 (common, rare, two words, prefix; with and
//                            without folder_role inbox): p50 and p95 of the call and of its Store
//                            hold, beside notmuch's first 20 of the same words.
//   SearchNotmuch/Ours       our search alone: the substring case of the addresses, a second page
//                            by cursor, 100 saved searches listed, 100 favourite groups listed,
//                            sidebar counts with 500 VIP senders.
// Run once, by hand (the corpus is built on the first benchmark, in a temporary directory):
//   ./build/bench/bench_search_notmuch --benchmark_counters_tabular=true
// SEARCH_BENCH_DIR names a directory to build the corpus in and keep instead: a later run with the
// same directory reuses its Maildir and notmuch database (notmuch_new_ms is then the kept
// figure), and with SEARCH_BENCH_REUSE_PROFILE=1 also our profile and indexing figures, searching
// a copy of the profile so that the saved searches of one run do not pile up in the next.
// SEARCH_BENCH_NO_NOTMUCH=1 leaves notmuch out (its columns stay 0), for timing our side alone;
// SEARCH_BENCH_PROFILE=1 prints, per query kind, where our time went: each statement's total time
// and steps (the statement's text with the tier's MATCH operand, shortened). SEARCH_BENCH_PRAGMAS
// is run on the search copy's connection before the queries (e.g. "PRAGMA mmap_size = 1000000000"),
// for trying connection settings without a rebuild. SEARCH_BENCH_PAGES names a file that every
// query's first page and the next one by cursor are appended to, as JSON, outside the timing,
// and the substring case's words' pages by cursor (up to twelve at limit 50, sixty at 500).
#include <benchmark/benchmark.h>
#include <notmuch.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "search/search_text.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/tool_table.h"
#include "search/favorites.h"
#include "search/saved_searches/saved_searches.h"
#include "search/backfill_mark.h"
#include "search/mail_index.h"
#include "search/mail_search.h"
#include "search/sidebar/sidebar_counts.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/message_store.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

int corpus_size() {
  if (const char* v = std::getenv("SEARCH_BENCH_MESSAGES")) return std::max(100, std::atoi(v));
  return 100'000;
}

std::size_t queries_per_kind() {
  if (const char* v = std::getenv("SEARCH_BENCH_QUERIES")) return static_cast<std::size_t>(std::max(1, std::atoi(v)));
  return 200;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// ---- the corpus -----------------------------------------------------------------------------

const char* const kCommonWords[] = {
    "i", "w", "na", "the", "and", "z", "to", "of", "się", "nie", "że", "do", "for", "jest", "you", "please", "proszę",
    "faktura", "zamówienie", "dostawa", "termin", "order", "invoice", "płatność", "oferta", "umowa", "klient",
    "delivery", "reklamacja", "dziękuję", "pozdrawiam", "thanks", "regards", "przesyłka", "paczka", "wysyłka",
    "kurier", "zwrot", "gwarancja", "naprawa", "serwis", "awaria", "pilne", "łódź", "żółty", "gęś", "jaźń",
    "zażółć", "kraków", "gdańsk", "wrocław", "poznań", "szczecin", "ticket", "support", "problem", "question",
    "magazyn", "cena", "rabat", "numer", "zlecenie", "odbiór", "spotkanie", "meeting", "price", "quote", "report",
    "raport", "miesiąc", "tydzień", "jutro", "dzisiaj", "today", "tomorrow", "week", "month", "załącznik",
    "attachment", "dokument", "document", "pytanie", "odpowiedź", "answer", "status", "sprawa", "issue"};

// Syllables for the long tail of the vocabulary: every Polish diacritic appears in some.
const char* const kSyllables[] = {"ka", "zą", "łó", "prze", "ść", "wie", "dź", "ró", "no", "ta", "mi",  "ęk", "ży",
                                  "sz", "cz", "ba", "le", "go", "ań", "ni", "ko", "ma", "ra", "po", "śl", "ół",
                                  "dy", "we", "rz", "ch", "ow", "ąc", "is", "en", "ter", "sta", "ble", "ing"};

struct Vocabulary {
  std::vector<std::string> words;
  std::vector<double> cdf;  // Zipf, exponent 1

  explicit Vocabulary(std::size_t size) {
    std::mt19937 rng(11);
    for (const char* w : kCommonWords) words.emplace_back(w);
    std::vector<std::string> seen(words);
    std::sort(seen.begin(), seen.end());
    while (words.size() < size) {
      std::string w;
      const int n = 2 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) w += kSyllables[rng() % std::size(kSyllables)];
      auto at = std::lower_bound(seen.begin(), seen.end(), w);
      if (at != seen.end() && *at == w) continue;
      seen.insert(at, w);
      words.push_back(std::move(w));
    }
    double sum = 0;
    cdf.reserve(words.size());
    for (std::size_t r = 1; r <= words.size(); ++r) cdf.push_back(sum += 1.0 / static_cast<double>(r));
    for (double& c : cdf) c /= sum;
  }
  std::size_t draw(std::mt19937& rng) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return std::min<std::size_t>(static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin()),
                                 words.size() - 1);
  }
  const std::string& word(std::mt19937& rng) const { return words[draw(rng)]; }
};

const Vocabulary& vocabulary() {
  static const Vocabulary v(30'000);
  return v;
}

struct Sender {
  std::string name, addr;
};
const std::vector<Sender>& senders() {
  static const std::vector<Sender> s = [] {
    const char* first[] = {"Anna", "Jan", "Łukasz", "Żaneta", "Michał", "Ewa", "Paweł", "Zofia", "Grzegorz", "Oliwia",
                           "John", "Mary", "Peter", "Susan", "Jörg", "Chloé"};
    const char* last[] = {"Kowalski", "Nowak", "Wiśniewska", "Wójcik", "Kamiński", "Lewandowska", "Zieliński",
                          "Szymańska", "Woźniak", "Dąbrowski", "Smith", "Brown", "Müller", "Dupont"};
    const char* domains[] = {"example.pl", "firma.com.pl", "sklep.pl", "hurtownia.eu", "mail.example.com",
                             "sampler.pl", "biuro.net"};
    std::vector<Sender> out;
    std::mt19937 rng(5);
    for (int i = 0; i < 8000; ++i) {
      Sender x;
      x.name = std::string(first[rng() % std::size(first)]) + " " + last[rng() % std::size(last)];
      x.addr = "user" + std::to_string(i) + "@" + domains[rng() % std::size(domains)];
      out.push_back(std::move(x));
    }
    return out;
  }();
  return s;
}
std::size_t draw_sender(std::mt19937& rng) {
  static const std::vector<double> cdf = [] {
    std::vector<double> c;
    double sum = 0;
    for (std::size_t r = 1; r <= senders().size(); ++r) c.push_back(sum += 1.0 / static_cast<double>(r));
    for (double& x : c) x /= sum;
    return c;
  }();
  const double u = std::uniform_real_distribution<double>(0, 1)(rng);
  return std::min<std::size_t>(static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin()),
                               senders().size() - 1);
}

constexpr std::int64_t kFirstDate = 1'600'000'000;

struct Generated {
  std::int64_t date = 0;
  std::string subject, from_name, from_addr, to, body;
  bool html_only = false;
  bool reply = false;
  std::string attachment_name, attachment_text;
};

std::string body_words(std::mt19937& rng, int n) {
  const Vocabulary& v = vocabulary();
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += i == 0 ? "" : (i % 14 == 0 ? "\n" : " ");
    out += v.word(rng);
  }
  return out;
}

// Message i (0-based), the same on every call.
Generated generate(int i, bool with_quote = true) {
  std::mt19937 rng(static_cast<std::uint32_t>(i) * 2654435761u + 17);
  Generated g;
  g.date = kFirstDate + static_cast<std::int64_t>(i) * 300;
  const Sender& s = senders()[draw_sender(rng)];
  g.from_name = s.name;
  g.from_addr = s.addr;
  g.to = "biuro@torvelle.example";
  g.subject = body_words(rng, 3 + static_cast<int>(rng() % 6));
  std::replace(g.subject.begin(), g.subject.end(), '\n', ' ');
  // 20 to 2,000 words, evenly on a logarithmic scale.
  const int words = static_cast<int>(std::exp(std::uniform_real_distribution<double>(std::log(20.0), std::log(2000.0))(rng)));
  g.body = body_words(rng, words);
  g.html_only = rng() % 100 < 15;
  g.reply = with_quote && i > 0 && rng() % 3 == 0;
  if (g.reply) {
    const int earlier = static_cast<int>(rng() % static_cast<std::uint32_t>(i));
    const Generated q = generate(earlier, false);
    g.subject = "Re: " + q.subject;
    std::string quoted = "\n\n" + q.from_name + " napisał(a):\n";
    std::size_t start = 0;
    for (int line = 0; line < 12 && start < q.body.size(); ++line) {
      std::size_t end = q.body.find('\n', start);
      if (end == std::string::npos) end = q.body.size();
      quoted += "> " + q.body.substr(start, end - start) + "\n";
      start = end + 1;
    }
    g.body += quoted;
  }
  if (i % 5 == 0) {
    g.attachment_name = "notatka-" + std::to_string(i) + ".txt";
    g.attachment_text = body_words(rng, 50 + static_cast<int>(rng() % 400));
  }
  return g;
}

std::string html_of(const std::string& text) {
  std::string out = "<html><head><style>p{margin:0}</style></head><body><div>";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += "<p>" + text.substr(start, end - start) + "</p>";
    start = end + 1;
  }
  return out + "</div></body></html>";
}

sync::SyncedMessage synced(int i, const Generated& g) {
  sync::SyncedMessage m;
  mime::ParsedMessage& p = m.parsed;
  p.date = g.date;
  p.subject = g.subject;
  p.from_name = g.from_name;
  p.from_addr = g.from_addr;
  p.to_addrs = g.to;
  if (g.html_only) {
    p.body_html = html_of(g.body);
  } else {
    p.body_text = g.body;
  }
  // At most 200 bytes, cut before a character the cut would split.
  std::size_t cut = std::min<std::size_t>(g.body.size(), 200);
  if (cut < g.body.size()) {
    while (cut > 0 && (static_cast<unsigned char>(g.body[cut]) & 0xC0) == 0x80) --cut;
  }
  p.preview = g.body.substr(0, cut);
  p.message_id = "<bench-" + std::to_string(i) + "@torvelle.example>";
  if (!g.attachment_name.empty()) {
    p.attachments.push_back({g.attachment_name, g.attachment_text.size(), "text/plain", "2"});
    m.attachment_texts.push_back({g.attachment_name, g.attachment_text});
  }
  m.uid = static_cast<std::uint32_t>(i + 1);
  m.size = static_cast<std::uint32_t>(g.body.size() + 500);
  m.has_body = true;
  m.seen = i % 4 != 0;
  m.internal_date = g.date;
  return m;
}

std::string rfc822(int i, const Generated& g) {
  char date[64];
  const std::time_t t = static_cast<std::time_t>(g.date);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string out = "From: \"" + g.from_name + "\" <" + g.from_addr + ">\nTo: " + g.to + "\nSubject: " + g.subject +
                    "\nDate: " + date + "\nMessage-ID: <bench-" + std::to_string(i) +
                    "@torvelle.example>\nMIME-Version: 1.0\n";
  const std::string body_type = g.html_only ? "text/html" : "text/plain";
  const std::string body = g.html_only ? html_of(g.body) : g.body;
  if (g.attachment_name.empty()) {
    return out + "Content-Type: " + body_type + "; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body + "\n";
  }
  return out + "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: " + body_type +
         "; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body +
         "\n--b\nContent-Type: text/plain; charset=utf-8; name=\"" + g.attachment_name +
         "\"\nContent-Disposition: attachment; filename=\"" + g.attachment_name +
         "\"\nContent-Transfer-Encoding: 8bit\n\n" + g.attachment_text + "\n--b--\n";
}

// ---- our profile and notmuch's database ---------------------------------------------------

constexpr int kFolders = 20;

Status profile_prepare(store::Connection& conn) {
  TV_TRY(conn.exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security, last_sync) VALUES (1, 'Biuro', 'biuro@torvelle.example', 'b', '127.0.0.1', 1, 'none', "
      "'127.0.0.1', 1, 'none', 1)"));
  for (int f = 1; f <= kFolders; ++f) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO folders (id, account_id, path, name, role, watch, uidvalidity) VALUES (?1, 1, ?2, "
                          "?2, ?3, 1, 1)",
                          f, f == 1 ? std::string("INBOX") : "Folder " + std::to_string(f),
                          f == 1 ? std::optional<std::string>("inbox") : std::nullopt));
  }
  return {};
}

// Where the time of one indexing road went, in milliseconds.
struct Timing {
  double total = 0;    // the store path, or the backfill's passes
  double longest = 0;  // its longest transaction, which is a Store hold
  double merge = 0;    // the index task's merge steps that followed
  double merge_longest = 0;
  std::int64_t steps = 0, merge_steps = 0;
  void add(double ms) {
    total += ms;
    longest = std::max(longest, ms);
    ++steps;
  }
};

// The index task's merge steps until none finds work, timed into `t`.
Status merge_all(store::Connection& conn, Timing& t) {
  while (true) {
    const auto t0 = Clock::now();
    const bool more = TV_TRY(search::search_index_merge_step(conn));
    const double ms = ms_since(t0);
    t.merge += ms;
    t.merge_longest = std::max(t.merge_longest, ms);
    ++t.merge_steps;
    if (!more) return {};
  }
}

// Stores all messages in batches of 20 as the sync does (one transaction each); `indexed` false
// replaces the three full-text tables by views that swallow their writes (the store path writes
// its entries itself) and drops the index triggers, so that the
// difference is our index work on the store path. With the index, the merge steps that the
// commits ask the index task for run once the request's delay has passed in store-path time,
// outside the store path's time.
Result<Timing> store_all(store::Connection& conn, int n, bool indexed) {
  if (!indexed) {
    TV_TRY(conn.exec("DROP TRIGGER mail_index_insert; DROP TRIGGER mail_index_update; DROP TRIGGER mail_index_delete; "
                     "DROP TRIGGER attachment_index_insert; DROP TRIGGER attachment_index_delete; "
                     "DROP TRIGGER address_index_insert; DROP TRIGGER address_index_update; "
                     "DROP TRIGGER address_index_delete; "
                     "ALTER TABLE mail_index RENAME TO mail_index_kept; "
                     "CREATE VIEW mail_index (rowid, addrs, subject, body) AS SELECT 0, '', '', '' WHERE 0; "
                     "CREATE TRIGGER mail_index_swallow INSTEAD OF INSERT ON mail_index BEGIN SELECT 1; END; "
                     "ALTER TABLE address_index RENAME TO address_index_kept; "
                     "CREATE VIEW address_index (rowid, from_addr, from_name, to_addrs, cc_addrs) AS "
                     "SELECT 0, '', '', '', '' WHERE 0; "
                     "CREATE TRIGGER address_index_swallow INSTEAD OF INSERT ON address_index BEGIN SELECT 1; END; "
                     "ALTER TABLE attachment_index RENAME TO attachment_index_kept; "
                     "CREATE VIEW attachment_index (rowid, text) AS SELECT 0, '' WHERE 0; "
                     "CREATE TRIGGER attachment_index_swallow INSTEAD OF INSERT ON attachment_index BEGIN SELECT 1; "
                     "END; "
                     // The store step asks the entry tables for their highest id.
                     "CREATE VIEW mail_index_docsize (id) AS SELECT 0 WHERE 0; "
                     "CREATE VIEW address_index_docsize (id) AS SELECT 0 WHERE 0;"));
  }
  sync::SyncWindow window;
  window.sync_days = 100000;
  Timing timing;
  double since_merge = 0;  // store-path time since the last merge steps
  for (int start = 0; start < n; start += 20) {
    std::vector<std::vector<sync::SyncedMessage>> by_folder(kFolders);
    // Most mail in the INBOX, every seventh message in one of the other folders.
    for (int i = start; i < std::min(n, start + 20); ++i) {
      by_folder[static_cast<std::size_t>(i % 7 == 0 ? 1 + i % (kFolders - 1) : 0)].push_back(synced(i, generate(i)));
    }
    for (int f = 0; f < kFolders; ++f) {
      if (by_folder[static_cast<std::size_t>(f)].empty()) continue;
      const auto t0 = Clock::now();
      TV_TRY(sync::synced_messages_store(conn, f + 1, by_folder[static_cast<std::size_t>(f)], window, false));
      const double ms = ms_since(t0);
      timing.add(ms);
      since_merge += ms;
    }
    // The task merges once the requests' delay has passed, the commits meanwhile included.
    const bool last = start + 20 >= n;
    if (indexed && (last || since_merge >= static_cast<double>(search::kMergeRequestDelay.count()))) {
      TV_TRY(merge_all(conn, timing));
      since_merge = 0;
    }
  }
  if (!indexed) {
    TV_TRY(conn.exec("DROP VIEW mail_index_docsize; DROP VIEW address_index_docsize; "
                     "DROP TRIGGER mail_index_swallow; DROP VIEW mail_index; "
                     "ALTER TABLE mail_index_kept RENAME TO mail_index; "
                     "DROP TRIGGER address_index_swallow; DROP VIEW address_index; "
                     "ALTER TABLE address_index_kept RENAME TO address_index; "
                     "DROP TRIGGER attachment_index_swallow; DROP VIEW attachment_index; "
                     "ALTER TABLE attachment_index_kept RENAME TO attachment_index;"));
  }
  return timing;
}

bool write_maildir(const std::filesystem::path& dir, int n) {
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(dir / "mail" / sub);
  for (int i = 0; i < n; ++i) {
    std::ofstream f(dir / "mail" / "cur" / (std::to_string(i) + ".bench:2,S"), std::ios::binary);
    f << rfc822(i, generate(i));
    if (!f) return false;
  }
  std::ofstream cfg(dir / "notmuch-config");
  cfg << "[database]\npath=" << (dir / "mail").string() << "\n[user]\nname=Biuro\nprimary_email=biuro@torvelle.example\n"
      << "[new]\ntags=\nignore=\n[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n";
  return static_cast<bool>(cfg);
}

// `notmuch new` in a child with the corpus's configuration; its wall time or a negative number.
double notmuch_new(const std::filesystem::path& dir) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("NOTMUCH_CONFIG", (dir / "notmuch-config").c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    execlp("notmuch", "notmuch", "new", "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_since(t0);
}

// The corpus directory: a temporary one, or SEARCH_BENCH_DIR, kept.
class CorpusDir {
 public:
  CorpusDir() {
    if (const char* d = std::getenv("SEARCH_BENCH_DIR"); d && *d) {
      path_ = d;
      std::filesystem::create_directories(path_);
    } else {
      temp_ = std::make_unique<test::TempDir>("search-bench");
      path_ = temp_->path();
    }
  }
  bool kept() const { return !temp_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::unique_ptr<test::TempDir> temp_;
  std::filesystem::path path_;
};

// A few numbers kept beside the corpus, one per line.
bool figures_write(const std::filesystem::path& file, const std::vector<double>& values) {
  std::ofstream f(file);
  for (double v : values) f << v << "\n";
  return static_cast<bool>(f);
}
std::vector<double> figures_read(const std::filesystem::path& file) {
  std::vector<double> out;
  std::ifstream f(file);
  for (double v = 0; f >> v;) out.push_back(v);
  return out;
}

constexpr std::size_t kTimingFigures = 6;
void timing_write(std::vector<double>& out, const Timing& t) {
  for (double v : {t.total, t.longest, t.merge, t.merge_longest, static_cast<double>(t.steps),
                   static_cast<double>(t.merge_steps)}) {
    out.push_back(v);
  }
}
void timing_read(Timing& t, const std::vector<double>& in, std::size_t at) {
  t.total = in[at];
  t.longest = in[at + 1];
  t.merge = in[at + 2];
  t.merge_longest = in[at + 3];
  t.steps = static_cast<std::int64_t>(in[at + 4]);
  t.merge_steps = static_cast<std::int64_t>(in[at + 5]);
}

struct Corpus {
  int n = 0;
  std::unique_ptr<CorpusDir> dir;
  store::Store store;
  notmuch_database_t* notmuch = nullptr;
  std::string error;
  // Indexing figures, in milliseconds.
  Timing store_indexed, store_plain, backfill;
  double notmuch_new_ms = 0;
  double address_fill = 0;

  ~Corpus() {
    if (notmuch) notmuch_database_destroy(notmuch);
  }
};

bool build_profile(Corpus& corpus);
std::optional<store::Connection> open_search_copy(Corpus& c);

Corpus* build_corpus() {
  auto c = std::make_unique<Corpus>();
  c->n = corpus_size();
  c->dir = std::make_unique<CorpusDir>();
  auto fail = [&](std::string what) {
    c->error = std::move(what);
    return c.release();
  };
  const auto kept_figures = figures_read(*c->dir / "indexing-figures.txt");
  const bool reuse_profile = c->dir->kept() && std::getenv("SEARCH_BENCH_REUSE_PROFILE") &&
                             std::string(std::getenv("SEARCH_BENCH_REUSE_PROFILE")) == "1" &&
                             std::filesystem::exists(*c->dir / "profile.db") &&
                             kept_figures.size() == 1 + 3 * kTimingFigures && static_cast<int>(kept_figures[0]) == c->n;
  if (reuse_profile) {
    timing_read(c->store_indexed, kept_figures, 1);
    timing_read(c->store_plain, kept_figures, 1 + kTimingFigures);
    timing_read(c->backfill, kept_figures, 1 + 2 * kTimingFigures);
  } else if (!build_profile(*c)) {
    return c.release();
  }
  auto conn = open_search_copy(*c);
  if (!conn) return c.release();

  if (const char* skip = std::getenv("SEARCH_BENCH_NO_NOTMUCH"); skip && std::string(skip) == "1") {
    store::store_put(c->store, std::move(*conn));
    return c.release();
  }
  const auto notmuch_kept = figures_read(*c->dir / "notmuch-figures.txt");
  if (c->dir->kept() && notmuch_kept.size() == 2 && static_cast<int>(notmuch_kept[0]) == c->n &&
      std::filesystem::exists(*c->dir / "mail" / ".notmuch")) {
    c->notmuch_new_ms = notmuch_kept[1];
  } else {
    std::error_code ec;
    std::filesystem::remove_all(*c->dir / "mail", ec);
    if (!write_maildir(c->dir->path(), c->n)) return fail("maildir");
    c->notmuch_new_ms = notmuch_new(c->dir->path());
    if (c->notmuch_new_ms < 0) return fail("notmuch new");
    if (c->dir->kept()) figures_write(*c->dir / "notmuch-figures.txt", {static_cast<double>(c->n), c->notmuch_new_ms});
  }
  char* message = nullptr;
  if (notmuch_database_open_with_config((*c->dir / "mail").c_str(), NOTMUCH_DATABASE_MODE_READ_ONLY,
                                        (*c->dir / "notmuch-config").c_str(), nullptr, &c->notmuch,
                                        &message) != NOTMUCH_STATUS_SUCCESS) {
    std::string m = message ? message : "";
    std::free(message);
    return fail("notmuch open: " + m);
  }
  store::store_put(c->store, std::move(*conn));
  return c.release();
}

// Stores the corpus through our store path twice (with the index, thrown away; without it, kept)
// and backfills the kept profile; false with c.error set on a failure.
bool build_profile(Corpus& corpus) {
  Corpus* c = &corpus;
  auto fail = [&](std::string what) {
    c->error = std::move(what);
    return false;
  };
  for (const char* name : {"profile.db", "profile.db-wal", "profile.db-shm"}) std::filesystem::remove(*c->dir / name);
  {
    // The store path with the index, on a profile thrown away afterwards.
    auto conn = store::open_store(*c->dir / "indexed.db");
    if (!conn.ok() || !profile_prepare(*conn).ok()) return fail("indexed profile");
    auto t = store_all(*conn, c->n, true);
    if (!t.ok()) return fail("store with index: " + error_debug(t.error()));
    c->store_indexed = *t;
  }
  std::filesystem::remove(*c->dir / "indexed.db");
  std::filesystem::remove(*c->dir / "indexed.db-wal");
  std::filesystem::remove(*c->dir / "indexed.db-shm");

  auto conn = store::open_store(*c->dir / "profile.db");
  if (!conn.ok() || !profile_prepare(*conn).ok()) return fail("profile");
  auto t = store_all(*conn, c->n, false);
  if (!t.ok()) return fail("store without index: " + error_debug(t.error()));
  c->store_plain = *t;
  // The attachment texts went in without their index; the backfill covers mail only, so they
  // are indexed here, outside the figures.
  if (!conn->exec("INSERT INTO attachment_index (rowid, text) SELECT id, replace(replace(text, 'ł', 'l'), 'Ł', 'L') "
                  "FROM attachment_texts;")
           .ok()) {
    return fail("attachment index");
  }
  // So did the address trigrams, which the profile's first open makes from the messages (timed:
  // that is the one-time cost of an existing profile).
  const auto fill_started = Clock::now();
  if (!conn->exec("INSERT INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs) SELECT id, from_addr, "
                  "from_name, to_addrs, cc_addrs FROM messages;")
           .ok()) {
    return fail("address index");
  }
  c->address_fill = ms_since(fill_started);
  // The index triggers come back as a fresh profile's schema has them.
  {
    auto fresh = store::open_store(":memory:");
    if (!fresh.ok()) return fail("fresh schema");
    auto st = fresh->prepare("SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name IN ('mail_index_insert', "
                             "'mail_index_update', 'mail_index_delete', 'attachment_index_insert', "
                             "'attachment_index_delete', 'address_index_insert', 'address_index_update', "
                             "'address_index_delete')");
    if (!st.ok()) return fail("trigger texts");
    while (true) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      if (!conn->exec(st->column_text(0)).ok()) return fail("trigger");
    }
  }
  const auto max_id = store::query_one<std::int64_t>(*conn, "SELECT max(id) FROM messages");
  if (!max_id.ok() || !store::settings_set(*conn, "search.backfill", std::to_string(*max_id)).ok()) {
    return fail("backfill mark");
  }
  // The index task's loop: a pass, then merge steps while they find work.
  while (true) {
    const auto t0 = Clock::now();
    auto next = search::search_backfill_pass(*conn, search::kBackfillPassBudget);
    if (!next.ok()) return fail("backfill: " + error_debug(next.error()));
    c->backfill.add(ms_since(t0));
    if (!merge_all(*conn, c->backfill).ok()) return fail("backfill merge");
    if (*next <= 0) break;
  }
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  if (c->dir->kept()) {
    std::vector<double> figures = {static_cast<double>(c->n)};
    timing_write(figures, c->store_indexed);
    timing_write(figures, c->store_plain);
    timing_write(figures, c->backfill);
    figures_write(*c->dir / "indexing-figures.txt", figures);
  }
  return true;
}

// The profile the searches run on: the built one itself in a temporary directory, a copy of it in
// a kept one.
std::optional<store::Connection> open_search_copy(Corpus& c) {
  std::filesystem::path path = *c.dir / "profile.db";
  if (c.dir->kept()) {
    const std::filesystem::path copy = *c.dir / "search.db";
    std::error_code ec;
    for (const char* name : {"search.db", "search.db-wal", "search.db-shm"}) std::filesystem::remove(*c.dir / name, ec);
    std::filesystem::copy_file(path, copy, ec);
    if (ec) {
      c.error = "profile copy: " + ec.message();
      return std::nullopt;
    }
    path = copy;
  }
  auto conn = store::open_store(path);
  if (!conn.ok()) {
    c.error = "profile open: " + error_debug(conn.error());
    return std::nullopt;
  }
  if (const char* pragmas = std::getenv("SEARCH_BENCH_PRAGMAS"); pragmas && *pragmas) {
    if (!conn->exec(pragmas).ok()) {
      c.error = "pragmas";
      return std::nullopt;
    }
  }
  return std::move(conn).value();
}

Corpus& corpus() {
  static const std::unique_ptr<Corpus> c(build_corpus());
  return *c;
}

// ---- queries --------------------------------------------------------------------------------

struct Query {
  std::string ours, notmuch;
};

// The queries of a kind, seeded; words as the corpus writes them.
std::vector<Query> queries(int kind) {
  const Vocabulary& v = vocabulary();
  std::mt19937 rng(static_cast<std::uint32_t>(100 + kind));
  auto pick = [&](std::size_t lo, std::size_t hi) -> const std::string& {
    return v.words[lo + rng() % static_cast<std::uint32_t>(std::min(hi, v.words.size()) - lo)];
  };
  std::vector<Query> out;
  while (out.size() < std::max<std::size_t>(queries_per_kind(), 100)) {
    switch (kind) {
      case 0: {
        const std::string& w = pick(3, 60);
        out.push_back({w + " ", w});
        break;
      }
      case 1: {
        const std::string& w = pick(500, 3000);
        out.push_back({w + " ", w});
        break;
      }
      case 2: {
        const std::string& w = pick(15000, 30000);
        out.push_back({w + " ", w});
        break;
      }
      case 3: {
        const std::string a = pick(30, 1000), b = pick(30, 1000);
        out.push_back({a + " " + b + " ", a + " " + b});
        break;
      }
      case 4: {
        // Two neighbouring words of some message's body.
        const Generated g = generate(static_cast<int>(rng() % static_cast<std::uint32_t>(corpus_size())), false);
        const std::size_t at = g.body.find(' ', g.body.size() / 2);
        if (at == std::string::npos) continue;
        const std::size_t a0 = g.body.rfind(' ', at - 1);
        const std::size_t b1 = g.body.find_first_of(" \n", at + 1);
        const std::string a = g.body.substr(a0 == std::string::npos ? 0 : a0 + 1, at - (a0 == std::string::npos ? 0 : a0 + 1));
        const std::string b = g.body.substr(at + 1, (b1 == std::string::npos ? g.body.size() : b1) - at - 1);
        if (a.empty() || b.empty() || a.find('\n') != std::string::npos || b.find('\n') != std::string::npos) continue;
        out.push_back({"\"" + a + " " + b + "\"", "\"" + a + " " + b + "\""});
        break;
      }
      default: {
        const std::string& w = pick(100, 3000);
        std::string p;
        std::size_t pos = 0;
        for (int k = 0; k < 4 && pos < w.size(); ++k) {
          std::size_t len = 1;
          while (pos + len < w.size() && (static_cast<unsigned char>(w[pos + len]) & 0xC0) == 0x80) ++len;
          p += w.substr(pos, len);
          pos += len;
        }
        out.push_back({p, p + "*"});
        break;
      }
    }
  }
  return out;
}

// A page as JSON text; a text that is no valid UTF-8 is written with replacement characters and
// named on stderr.
std::string page_text(const Json& page) {
  try {
    return page.dump();
  } catch (const Json::exception&) {
    for (const auto& row : page["rows"]) {
      for (const auto& [key, value] : row.items()) {
        try {
          (void)value.dump();
        } catch (const Json::exception& e) {
          std::fprintf(stderr, "row %lld, %s: %s\n", static_cast<long long>(row["id"].get<std::int64_t>()), key.c_str(),
                       e.what());
        }
      }
    }
    return page.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// Our statements' times during the timed searches, when SEARCH_BENCH_PROFILE=1.
struct StatementTimes {
  struct Entry {
    double ms = 0;
    std::int64_t runs = 0, steps = 0;
  };
  std::map<std::string, Entry> by_sql;

  static int on_profile(unsigned, void* ctx, void* p, void* x) {
    auto* self = static_cast<StatementTimes*>(ctx);
    auto* st = static_cast<sqlite3_stmt*>(p);
    const char* sql = sqlite3_sql(st);
    std::string key = sql ? sql : "?";
    // The tier statements differ in their middle: name them by what tells them apart.
    std::string label;
    if (key.find("address_index MATCH") != std::string::npos) label = "[address, substring] ";
    else if (key.find("attachment_index MATCH") != std::string::npos) label = "[attachment] ";
    else if (key.find("substr(m.body_text") != std::string::npos) label = "[body] ";
    else if (key.find("NULL, NULL, NULL") != std::string::npos) label = "[address or subject] ";
    if (key.size() > 110) key = key.substr(0, 50) + " ... " + key.substr(key.size() - 55);
    key = label + key;
    Entry& e = self->by_sql[key];
    e.ms += static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e6;
    e.runs += 1;
    e.steps += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
  }
  void attach(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StatementTimes::on_profile, this); }
  static void detach(sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); }
  void print(const std::string& title) const {
    std::fprintf(stderr, "-- %s\n", title.c_str());
    for (const auto& [sql, e] : by_sql) {
      std::fprintf(stderr, "%9.1f ms %5lld runs %11lld steps  %s\n", e.ms, static_cast<long long>(e.runs),
                   static_cast<long long>(e.steps), sql.c_str());
    }
  }
};

bool profiling() {
  const char* v = std::getenv("SEARCH_BENCH_PROFILE");
  return v && std::string(v) == "1";
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Messages whose index entry or attachment text matches, as our search counts them.
std::int64_t our_hits(store::Connection& conn, const std::string& query) {
  const auto match = search::quote_fts_terms(search::parse_search_query(query, false));
  if (!match) return 0;
  auto n = store::query_one<std::int64_t>(conn,
                                          "SELECT count(*) FROM (SELECT rowid FROM mail_index WHERE mail_index MATCH ?1 "
                                          "UNION SELECT t.message_id FROM attachment_index JOIN attachment_texts t ON "
                                          "t.id = attachment_index.rowid WHERE attachment_index MATCH ?1)",
                                          *match);
  return n.ok() ? *n : -1;
}

void BM_Indexing(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
  }
  state.counters["messages"] = c.n;
  state.counters["store_indexed_ms"] = c.store_indexed.total;
  state.counters["store_plain_ms"] = c.store_plain.total;
  state.counters["index_on_store_ms"] = c.store_indexed.total - c.store_plain.total;
  state.counters["store_longest_commit_ms"] = c.store_indexed.longest;
  state.counters["store_plain_longest_commit_ms"] = c.store_plain.longest;
  state.counters["store_merge_ms"] = c.store_indexed.merge;
  state.counters["store_merge_longest_ms"] = c.store_indexed.merge_longest;
  // The backfill: its passes and the merge steps after them, which are the task's whole work.
  const double backfill = c.backfill.total + c.backfill.merge;
  state.counters["backfill_ms"] = backfill;
  state.counters["backfill_passes_ms"] = c.backfill.total;
  state.counters["backfill_merge_ms"] = c.backfill.merge;
  state.counters["backfill_with_pauses_ms"] = backfill + 15.0 * static_cast<double>(c.backfill.steps - 1);
  state.counters["backfill_longest_pass_ms"] = c.backfill.longest;
  state.counters["backfill_longest_merge_ms"] = c.backfill.merge_longest;
  state.counters["backfill_passes"] = static_cast<double>(c.backfill.steps);
  state.counters["backfill_msgs_per_s"] = c.n / (backfill / 1000.0);
  state.counters["notmuch_new_ms"] = c.notmuch_new_ms;
  if (c.address_fill > 0) state.counters["address_index_fill_ms"] = c.address_fill;
}
BENCHMARK(BM_Indexing)->Name("SearchNotmuch/Indexing")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Query(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const int limit = static_cast<int>(state.range(1));
  std::vector<Query> qs = queries(kind);
  qs.resize(queries_per_kind() < qs.size() ? queries_per_kind() : qs.size());
  std::vector<double> ours, theirs;
  double our_hit_sum = 0, their_hit_sum = 0, our_rows = 0, their_rows = 0;
  search::SearchOptions options;
  options.limit = limit;
  for (auto _ : state) {
    auto g = store::store_lock(c.store);
    if (!g.ok()) {
      state.SkipWithError("store");
      return;
    }
    StatementTimes times;
    if (profiling()) times.attach(g->conn().raw());
    for (const Query& q : qs) {
      auto t0 = Clock::now();
      auto page = search::mail_search_run(g->conn(), q.ours, options);
      ours.push_back(ms_since(t0));
      if (!page.ok()) {
        state.SkipWithError(error_debug(page.error()).c_str());
        return;
      }
      our_rows += static_cast<double>((*page)["rows"].size());

      if (!c.notmuch) continue;
      t0 = Clock::now();
      notmuch_query_t* nq = notmuch_query_create(c.notmuch, q.notmuch.c_str());
      notmuch_query_set_sort(nq, NOTMUCH_SORT_NEWEST_FIRST);
      notmuch_messages_t* messages = nullptr;
      int got = 0;
      if (notmuch_query_search_messages(nq, &messages) == NOTMUCH_STATUS_SUCCESS) {
        for (; got < limit && notmuch_messages_valid(messages); notmuch_messages_move_to_next(messages)) {
          notmuch_message_t* m = notmuch_messages_get(messages);
          benchmark::DoNotOptimize(notmuch_message_get_header(m, "subject"));
          benchmark::DoNotOptimize(notmuch_message_get_header(m, "from"));
          benchmark::DoNotOptimize(notmuch_message_get_date(m));
          notmuch_message_destroy(m);
          ++got;
        }
      }
      notmuch_query_destroy(nq);
      theirs.push_back(ms_since(t0));
      their_rows += got;
    }
    if (profiling()) {
      StatementTimes::detach(g->conn().raw());
      times.print("kind " + std::to_string(kind) + ", limit " + std::to_string(limit));
    }
    // The pages themselves, outside the timing, when SEARCH_BENCH_PAGES names a file: every
    // query's first page and the one after it by cursor, for comparing two builds' answers.
    if (const char* pages = std::getenv("SEARCH_BENCH_PAGES"); pages && *pages) {
      std::ofstream out(pages, std::ios::app);
      for (const Query& q : qs) {
        auto first = search::mail_search_run(g->conn(), q.ours, options);
        if (!first.ok()) continue;
        out << kind << ' ' << limit << ' ' << q.ours << '\n' << page_text(*first) << '\n';
        if (first->at("next").is_null()) continue;
        auto next_options = options;
        next_options.after = search::SearchCursor{first->at("next").at("tier").get<std::uint8_t>(),
                                                  first->at("next").at("date").get<std::int64_t>(),
                                                  first->at("next").at("id").get<std::int64_t>()};
        auto second = search::mail_search_run(g->conn(), q.ours, next_options);
        if (second.ok()) out << page_text(*second) << '\n';
      }
    }
    // Hit counts, outside the timing.
    for (const Query& q : qs) {
      our_hit_sum += static_cast<double>(our_hits(g->conn(), q.ours));
      if (!c.notmuch) continue;
      notmuch_query_t* nq = notmuch_query_create(c.notmuch, q.notmuch.c_str());
      unsigned count = 0;
      if (notmuch_query_count_messages(nq, &count) == NOTMUCH_STATUS_SUCCESS) their_hit_sum += count;
      notmuch_query_destroy(nq);
    }
  }
  state.counters["ours_p50_ms"] = percentile(ours, 0.5);
  state.counters["ours_p95_ms"] = percentile(ours, 0.95);
  state.counters["notmuch_p50_ms"] = percentile(theirs, 0.5);
  state.counters["notmuch_p95_ms"] = percentile(theirs, 0.95);
  state.counters["ours_rows"] = our_rows;
  state.counters["notmuch_rows"] = their_rows;
  state.counters["ours_hits"] = our_hit_sum;
  state.counters["notmuch_hits"] = their_hit_sum;
}
BENCHMARK(BM_Query)
    ->Name("SearchNotmuch/Query")
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {50, 500}})
    ->ArgNames({"kind", "limit"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The agent's search: search_messages through the tool dispatcher (limit 20), the whole call and
// the time its body holds the Store, beside notmuch's first page of the same words; with and
// without the folder_role filter (notmuch's Maildir is one folder, so its side runs the same
// words either way; six messages in seven of our profile lie in INBOX). Kinds as in Query: 0
// common, 2 rare, 3 two words, 5 prefix.
class BenchToolHost : public mcp::tools::ToolHost {
 public:
  explicit BenchToolHost(store::Store& s) : store_(s) {}
  store::Store& store() override { return store_; }
  Result<store::StoreGuard> store_lock() override {
    locked_at = Clock::now();
    return store::store_lock(store_);
  }
  mcp::tools::ToolLevel level() override { return mcp::tools::ToolLevel::Read; }
  void mail_changed() override {}
  void start_sync() override {}
  bool syncing() override { return false; }
  void mcp_changed() override {}
  Result<std::string> secret(std::int64_t) override { return AppError::msg("no secret"); }
  std::string actor() override { return "mcp"; }
  Clock::time_point locked_at;

 private:
  store::Store& store_;
};

void BM_ToolSearch(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const bool inbox = state.range(1) != 0;
  constexpr int kLimit = 20;
  std::vector<Query> qs = queries(kind);
  qs.resize(queries_per_kind() < qs.size() ? queries_per_kind() : qs.size());
  BenchToolHost host(c.store);
  const auto* row = mcp::tools::tool_find("search_messages");
  std::vector<double> calls, holds, theirs;
  double rows = 0, their_rows = 0;
  StatementTimes times;
  if (profiling()) {
    auto g = store::store_lock(c.store);
    if (g.ok()) times.attach(g->conn().raw());
  }
  for (auto _ : state) {
    for (const Query& q : qs) {
      Json args{{"query", q.ours}, {"limit", kLimit}};
      if (inbox) args["folder_role"] = "inbox";
      const auto t0 = Clock::now();
      auto r = mcp::tools::tool_dispatch(host, *row, args);
      const auto t1 = Clock::now();
      calls.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      holds.push_back(std::chrono::duration<double, std::milli>(t1 - host.locked_at).count());
      if (!r.ok()) {
        state.SkipWithError(r.error().message.c_str());
        return;
      }
      rows += static_cast<double>(r.value()["messages"].size());

      if (!c.notmuch) continue;
      const auto n0 = Clock::now();
      notmuch_query_t* nq = notmuch_query_create(c.notmuch, q.notmuch.c_str());
      notmuch_query_set_sort(nq, NOTMUCH_SORT_NEWEST_FIRST);
      notmuch_messages_t* messages = nullptr;
      int got = 0;
      if (notmuch_query_search_messages(nq, &messages) == NOTMUCH_STATUS_SUCCESS) {
        for (; got < kLimit && notmuch_messages_valid(messages); notmuch_messages_move_to_next(messages)) {
          notmuch_message_t* m = notmuch_messages_get(messages);
          benchmark::DoNotOptimize(notmuch_message_get_header(m, "subject"));
          benchmark::DoNotOptimize(notmuch_message_get_header(m, "from"));
          benchmark::DoNotOptimize(notmuch_message_get_date(m));
          notmuch_message_destroy(m);
          ++got;
        }
      }
      notmuch_query_destroy(nq);
      theirs.push_back(ms_since(n0));
      their_rows += got;
    }
  }
  if (profiling()) {
    auto g = store::store_lock(c.store);
    if (g.ok()) StatementTimes::detach(g->conn().raw());
    times.print("tool, kind " + std::to_string(kind) + (inbox ? ", inbox" : ""));
  }
  state.counters["tool_p50_ms"] = percentile(calls, 0.5);
  state.counters["tool_p95_ms"] = percentile(calls, 0.95);
  state.counters["hold_p50_ms"] = percentile(holds, 0.5);
  state.counters["hold_p95_ms"] = percentile(holds, 0.95);
  state.counters["notmuch_p50_ms"] = percentile(theirs, 0.5);
  state.counters["notmuch_p95_ms"] = percentile(theirs, 0.95);
  state.counters["tool_rows"] = rows;
  state.counters["notmuch_rows"] = their_rows;
}
BENCHMARK(BM_ToolSearch)
    ->Name("SearchNotmuch/ToolSearch")
    ->ArgsProduct({{0, 2, 3, 5}, {0, 1}})
    ->ArgNames({"kind", "inbox"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

template <class F>
std::vector<double> timed(int runs, F&& f) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    if (!f()) return {};
    out.push_back(ms_since(t0));
  }
  return out;
}

void BM_Ours(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  for (auto _ : state) {
    // The substring case: words that are no whole word of any address.
    const std::vector<std::string> middles = {"xampl", "ampl", "ewicz", "urtow", "iuro", "ampler", "sklep.p", "rma.co"};
    auto like = timed(40, [&, k = 0]() mutable {
      auto g = store::store_lock(c.store);
      if (!g.ok()) return false;
      search::SearchOptions o;
      o.limit = 50;
      return search::mail_search_run(g->conn(), middles[static_cast<std::size_t>(k++) % middles.size()], o).ok();
    });
    state.counters["like_p50_ms"] = percentile(like, 0.5);
    state.counters["like_p95_ms"] = percentile(like, 0.95);
    // The substring case's pages, outside the timing, when SEARCH_BENCH_PAGES names a file: each
    // word's pages by cursor at two limits, and at 50 from the start of the subject tier. The
    // last four words are parts of sender names that bodies hold as words too, whose last
    // pages at 500 reach the later tiers.
    if (const char* pages = std::getenv("SEARCH_BENCH_PAGES"); pages && *pages) {
      std::ofstream out(pages, std::ios::app);
      auto g = store::store_lock(c.store);
      if (!g.ok()) {
        state.SkipWithError("store");
        return;
      }
      std::vector<std::string> words = middles;
      for (const char* w : {"kasz", "mich", "kami", "owni"}) words.emplace_back(w);
      struct Walk {
        int limit, pages;
        std::optional<search::SearchCursor> from;
      };
      const Walk walks[] = {{50, 12, std::nullopt}, {500, 60, std::nullopt}, {50, 12, search::SearchCursor{2, INT64_MAX, INT64_MAX}}};
      for (const std::string& word : words) {
        for (const Walk& walk : walks) {
          search::SearchOptions o;
          o.limit = walk.limit;
          o.after = walk.from;
          const std::string title = "like " + std::to_string(walk.limit) + (walk.from ? " from tier 2 " : " ") + word;
          for (int k = 0; k < walk.pages; ++k) {
            auto page = search::mail_search_run(g->conn(), word, o);
            if (!page.ok()) {
              out << title << " error " << error_debug(page.error()) << '\n';
              break;
            }
            out << title << ' ' << k << '\n' << page_text(*page) << '\n';
            if (page->at("next").is_null()) break;
            o.after = search::SearchCursor{page->at("next").at("tier").get<std::uint8_t>(),
                                           page->at("next").at("date").get<std::int64_t>(),
                                           page->at("next").at("id").get<std::int64_t>()};
          }
        }
      }
    }

    const std::vector<Query> qs = queries(1);
    auto cursor = timed(static_cast<int>(std::min<std::size_t>(100, queries_per_kind())), [&, k = 0]() mutable {
      auto g = store::store_lock(c.store);
      if (!g.ok()) return false;
      search::SearchOptions o;
      o.limit = 50;
      auto first = search::mail_search_run(g->conn(), qs[static_cast<std::size_t>(k++)].ours, o);
      if (!first.ok()) return false;
      if ((*first)["next"].is_null()) return true;
      o.after = search::SearchCursor{(*first)["next"]["tier"].get<std::uint8_t>(), (*first)["next"]["date"].get<std::int64_t>(),
                                     (*first)["next"]["id"].get<std::int64_t>()};
      return search::mail_search_run(g->conn(), qs[static_cast<std::size_t>(k - 1)].ours, o).ok();
    });
    state.counters["first_and_cursor_page_p50_ms"] = percentile(cursor, 0.5);
    state.counters["first_and_cursor_page_p95_ms"] = percentile(cursor, 0.95);

    // 100 saved searches of mixed criteria, 100 groups of five folders, 500 VIP senders.
    {
      const Vocabulary& v = vocabulary();
      for (int i = 0; i < 100; ++i) {
        Json in = {{"name", "Szukanie " + std::to_string(i)}, {"count", i % 2 ? "all" : "unread"}};
        if (i % 3 == 0) in["text"] = v.words[static_cast<std::size_t>(20 + i * 7)];
        if (i % 4 == 1) in["from"] = senders()[static_cast<std::size_t>(i)].name;
        if (i % 5 == 2) in["folderId"] = 1 + i % kFolders;
        if (i % 3 != 0 && i % 4 != 1) in["unread"] = true;
        if (i % 6 == 5) in["newerDays"] = 3650;
        if (!saved_searches::saved_search_create(c.store, in).ok()) {
          state.SkipWithError("saved search");
          return;
        }
        Json group = {{"name", "Grupa " + std::to_string(i)}};
        group["folderIds"] = Json::array();
        for (int k = 0; k < 5; ++k) group["folderIds"].push_back(1 + (i + k) % kFolders);
        if (!favorites::favorite_create(c.store, group).ok()) {
          state.SkipWithError("group");
          return;
        }
      }
      auto g = store::store_lock(c.store);
      if (!g.ok() || !g->conn()
                          .exec("INSERT OR IGNORE INTO clients (email, name, domain, vip) SELECT addr, addr, 'x', 1 FROM "
                                "(SELECT DISTINCT from_addr AS addr FROM messages ORDER BY from_addr LIMIT 500)")
                          .ok()) {
        state.SkipWithError("vip");
        return;
      }
    }
    auto saved = timed(20, [&] { return saved_searches::saved_searches_list(c.store).ok(); });
    state.counters["saved_searches_100_p50_ms"] = percentile(saved, 0.5);
    state.counters["saved_searches_100_p95_ms"] = percentile(saved, 0.95);
    auto groups = timed(20, [&] { return favorites::favorites_list(c.store).ok(); });
    state.counters["groups_100_p50_ms"] = percentile(groups, 0.5);
    state.counters["groups_100_p95_ms"] = percentile(groups, 0.95);
    auto sidebar = timed(20, [&] { return sidebar::sidebar_counts(c.store).ok(); });
    state.counters["sidebar_500_vips_p50_ms"] = percentile(sidebar, 0.5);
    state.counters["sidebar_500_vips_p95_ms"] = percentile(sidebar, 0.95);
  }
}
BENCHMARK(BM_Ours)->Name("SearchNotmuch/Ours")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
