// The bill scan's first pass over a large profile and the "To pay" list. The generated profile
// (bench-bills-profile.db in the build tree, made on first use) holds 300,000 received messages,
// the newest 20,000 inside the scan's 45-day window; 600 of those are bills in the shapes mail
// brings (Polish, English and German invoices, a payment request, a bill named only by its PDF),
// 30 % of the bills with attachment texts of 5 to 50 KB. Measured:
//   - BM_LocalPhase: the first pass's local phase (its whole Store hold: detection over the
//     window, the inserts, the marks), with µs per message of the window;
//   - BM_BareRead: the same twelve candidate columns of the same rows read with a bare statement,
//     the floor under any scan;
//   - BM_PaymentsList: payments_list over 5,000 items, against BM_PaymentsBareRows, the same rows
//     without the two computed bank-account columns and the linked-message fallback.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "bills/bill_scan.h"
#include "bills/candidates.h"
#include "bills/payments.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "runtime/local_time.h"

namespace {

using namespace torvelle;

// One generated SQLite profile on disk feeds all the benchmarks here. open_profile fills it in a
// single transaction on first use and reopens it as it stands later; profile_store keeps the
// connection in a static Store for the whole process. The benchmarks that read or write payments
// call reset_scan first, which drops what an earlier scan left and keeps the list's own rows.
// Dates count back from a pinned clock, so the same messages fall in the window whatever the real
// day.
constexpr std::int64_t kNow = 1750000000;  // 2025-06-15
constexpr int kMessages = 300'000;
// The last kInWindow messages by index are the recent ones. Bills are spread over them with the
// stride kInWindow / kBills, so kInWindow must stay at least as large as kBills, or the stride
// becomes 0 and the modulo divides by zero.
constexpr int kInWindow = 20'000;
constexpr int kBills = 600;
constexpr int kItems = 5'000;
// Pinned at kNow, the instant the generated dates are counted back from, so a profile made months
// ago keeps the same message ages.
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
// Must stay below g_clock: objects in one source file are constructed in order of declaration and
// destroyed in reverse, so the clock exists for as long as this refers to it.
runtime::ScopedClock g_scoped{g_clock};

// {n}, {n3} and {d} are filled in by fill(). The last shape has no amount, due date or number in
// its text, which is why open_profile gives that shape a PDF each time.
const char* const kBillShapes[] = {
    "Dzień dobry,\nw załączeniu faktura.\nFaktura VAT nr FV/2025/{n}\nDo zapłaty: 1 {n3},56 zł\nTermin płatności: "
    "2025-07-{d}\nNumer konta:\n61 1090 1014 0000 0712 1981 2874\n",
    "Hello,\nYour invoice is attached.\nAmount due: ${n3}.50\nDue date: 2025-07-{d}\nInvoice number: INV-{n}\n",
    "Sehr geehrte Damen und Herren,\nRechnungsbetrag: {n3},90 EUR\nZahlbar bis {d}.07.2025\nIBAN: DE89 3704 0044 0532 "
    "0130 00\n",
    "Szanowni Państwo,\nwzywamy do zapłaty należności w kwocie {n3},00 zł wynikającej z faktury nr {n}/2025 w terminie "
    "7 dni.\n",
    "Dzień dobry,\nw załączniku dokument.\nPozdrawiam\n",
};
// Paired by index with kBillShapes: one `shape` picks from both. A new shape needs an entry in
// each array and a new modulus in open_profile.
const char* const kBillSubjects[] = {"Faktura za usługi {n}", "Invoice {n} from Hosting", "Ihre Rechnung {n}",
                                     "Wezwanie do zapłaty", "Dokumenty za maj"};

// Works on its own copy of the template and returns it. For n = 37, {n3} becomes 137, {d} becomes
// 11 and {n} becomes 37. {n3} stays within 100 to 999 and {d} within 10 to 27, so each day is a
// valid two-digit day of July.
std::string fill(std::string t, int n) {
  auto put = [&t](std::string_view key, const std::string& v) {
    // Each search starts again from the beginning, so a value containing its own key would loop
    // forever. The values here are digits only.
    for (std::size_t p; (p = t.find(key)) != std::string::npos;) t.replace(p, key.size(), v);
  };
  // The braces are part of the key, so {n} cannot match inside {n3} and the order of these calls
  // is free.
  put("{n3}", std::to_string(100 + n % 900));
  put("{d}", std::to_string(10 + n % 18));
  put("{n}", std::to_string(n));
  return t;
}

// Returns 4 to 15 lines. It draws from the caller's generator, so an extra draw here changes all
// the later bodies and attachment sizes too.
std::string ordinary_body(std::mt19937& rng) {
  static const char* const kLines[] = {
      "Dzień dobry, w nawiązaniu do rozmowy przesyłam szczegóły spotkania.",
      "Proszę o informację, czy termin 12.06 o 10:00 pasuje.",
      "Hello, just following up on the ticket from last week; the printer still jams on page 2.",
      "W razie pytań proszę dzwonić pod 600 700 800.",
      "Mit freundlichen Grüßen, das Team.",
      "Zamówienie nr 4471 zostało wysłane, paczka dotrze w ciągu 3 dni.",
  };
  std::string body;
  const int lines = 4 + static_cast<int>(rng() % 12);
  // The 6 is the number of entries in kLines and has to follow it.
  for (int i = 0; i < lines; ++i) body += std::string(kLines[rng() % 6]) + "\n";
  return body;
}

std::filesystem::path profile_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-bills-profile.db"; }

store::Connection open_profile() {
  // The zone belongs to the process and not to the file, so it is set before the early return for
  // an existing profile.
  runtime::local_zone_override("Europe/Warsaw");
  // Asked before open_store, because afterwards the file is there either way.
  const bool fresh = !std::filesystem::exists(profile_path());
  auto c = store::open_store(profile_path());
  if (!c.ok()) std::abort();
  store::Connection conn = std::move(c).value();
  // An existing file is used without looking at its contents. After a change to the constants,
  // texts or dates above, delete it to have it generated again.
  if (!fresh) return conn;
  (void)conn.exec(
      "BEGIN;"
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security, ai_enabled) VALUES (1, 'Biuro', 'biuro@firma.example', 'biuro', 'h', 993, 'tls', 'h', 465, "
      "'tls', 1);"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');");
  // A fixed seed, with plain modulo on the output: the standard fixes what mt19937 yields, while
  // its distributions may differ between libraries. The profile is thus the same wherever it is
  // made.
  std::mt19937 rng(7);
  // An hour inside the 45-day bound, so that the first recent message passes the `date >= kNow -
  // 45 * 86400` filter with room to spare.
  const std::int64_t window_start = kNow - 45 * 86400 + 3600;
  int bills = 0;
  for (int i = 0; i < kMessages; ++i) {
    const bool recent = i >= kMessages - kInWindow;
    // The integer step is 3,801,600 / 20,000 = 190 seconds, so the last recent message lies 19,999
    // × 190 = 3,799,810 seconds after window_start, still before kNow. Older messages are 300
    // seconds apart and end about 70 days before window_start. Dates grow with i on both sides.
    const std::int64_t date = recent ? window_start + (i - (kMessages - kInWindow)) * (44 * 86400 / kInWindow)
                                     : window_start - 86400 - (kMessages - i) * 300;
    std::string subject = "Spotkanie " + std::to_string(i), body = ordinary_body(rng), attachments = "[]";
    std::string sender = "klient" + std::to_string(i % 5000) + "@klient.example";
    std::string attachment_text;
    // The stride is 20,000 / 600 = 33 in integer division. The recent range has 606 multiples of
    // 33, so the `bills < kBills` test is what stops at exactly 600.
    const bool bill = recent && (i % (kInWindow / kBills)) == 0 && bills < kBills;
    if (bill) {
      const int shape = bills % 5;
      subject = fill(kBillSubjects[shape], bills);
      body = fill(kBillShapes[shape], bills);
      sender = "faktury" + std::to_string(bills % 150) + "@dostawca.example";
      // The raw string ends at the `)"` after FV, so that parenthesis is not part of the name:
      // bill 12 gets "FV12.pdf".
      if (shape == 4 || bills % 10 < 3) attachments = R"([{"name":"FV)" + std::to_string(bills) + R"(.pdf","mime":"application/pdf"}])";
      // Three bills in ten, 180 of the 600, get an attachment text. As bills % 10 is 0, 1 or 2
      // here, these have shapes 0, 1 and 2; shape 4 has a PDF but no stored text.
      if (bills % 10 < 3) {
        // From 5,000 to 49,999 bytes. The invoice lines come first and whole filler lines follow,
        // so the text can pass this size by less than one line.
        const std::size_t size = 5000 + rng() % 45000;
        attachment_text = fill("Faktura VAT nr FV/A/{n}\nRazem do zapłaty: {n3},00 zł\n", bills);
        while (attachment_text.size() < size) attachment_text += "Pozycja: usługa serwisowa, ilość 1, cena 120,00 zł netto\n";
      }
      ++bills;
    }
    auto st = store::execute(
        conn,
        "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, preview, "
        "body_text, body_html, attachments, has_body) VALUES (1, ?1, ?2, ?3, 'Nadawca', ?4, '', ?5, '', ?6, '', ?7, 1)",
        i + 1, "<m" + std::to_string(i) + "@bench>", subject, sender, date, body, attachments);
    if (!st.ok()) std::abort();
    // last_insert_rowid must be read before anything else is inserted on this connection, as it
    // ties the text to the message just added.
    if (!attachment_text.empty())
      (void)store::execute(conn, "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, 'FV.pdf', ?2)",
                           conn.last_insert_rowid(), attachment_text);
  }
  // The list benchmark's items, apart from the scan's: 5,000 items of 150 senders.
  for (int i = 0; i < kItems; ++i) {
    (void)store::execute(conn,
                         "INSERT INTO payments (account_id, msgid, subject, sender, issuer, amount, currency, due, "
                         "doc_number, bank_account, received_at, status, created_at, updated_at) VALUES (1, ?1, "
                         "'Faktura', ?2, 'Dostawca', 12345, 'PLN', ?3, ?4, ?5, ?6, ?7, 1, 1)",
                         "list:" + std::to_string(i), "lista" + std::to_string(i % 150) + "@dostawca.example",
                         "2025-07-" + std::to_string(10 + i % 18), "L/" + std::to_string(i),
                         i % 7 == 0 ? "PL61 1090 1014 0000 0712 1981 2874" : "DE89 3704 0044 0532 0130 00",
                         kNow - i * 600, i % 3 == 0 ? "paid" : "open");
  }
  (void)conn.exec("COMMIT; ANALYZE;");
  return conn;
}

// The first caller pays for opening or generating the profile. The benchmarks call this before
// their timed loops, so that cost stays out of the results.
store::Store& profile_store() {
  static store::Store store;
  static bool opened = [] {
    store::store_put(store, open_profile());
    return true;
  }();
  (void)opened;
  return store;
}

void reset_scan(store::Store& store) {
  // Held until this function returns. Callers go on to calls that take the Store themselves, so
  // the lock must not outlive the reset.
  auto g = store::store_lock(store);
  (void)g->conn().exec(
      "DELETE FROM payments WHERE msgid NOT LIKE 'list:%'; DELETE FROM payment_recheck; "
      "DELETE FROM settings WHERE key = 'payments.scanned_to'; UPDATE settings SET value = '0' WHERE 0;");
}

void BM_LocalPhase(benchmark::State& state) {
  store::Store& store = profile_store();
  std::int64_t inserted = 0;
  for (auto _ : state) {
    // The reset is left out of the time, yet it has to run each round: otherwise the second round
    // would find the bills and the scanned_to mark of the first.
    state.PauseTiming();
    reset_scan(store);
    state.ResumeTiming();
    std::optional<std::uint64_t> generation;
    auto r = bills::bill_scan_local(store, generation);
    if (!r.ok()) state.SkipWithError("local phase failed");
    inserted = r.ok() ? *r : 0;
  }
  state.counters["inserted"] = static_cast<double>(inserted);
  // kIsRate divides by the elapsed time and kInvert turns the result into seconds per message. The
  // library does not multiply by the iterations here, so the code does: 5 × 20,000 messages in 0.5
  // s give 0.000005 s, printed as 5u.
  state.counters["us_per_message"] = benchmark::Counter(static_cast<double>(kInWindow) * state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LocalPhase)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareRead(benchmark::State& state) {
  store::Store& store = profile_store();
  std::string sql = "SELECT ";
  sql += bills::kCandidateColumns;
  sql += " FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id > ?1 "
         "AND m.date >= ?2 ORDER BY m.id";
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto g = store::store_lock(store);
    auto st = g->conn().prepare(sql);
    // Starts from id 0 with the same 45-day bound as the scan, which selects the 20,000 recent
    // messages.
    st->bind_all(std::int64_t{0}, kNow - 45 * 86400);
    rows = 0;
    std::size_t bytes = 0;
    while (*st->step()) {
      // The 12 must match the number of columns in kCandidateColumns. Each one is fetched as text
      // and its size summed, so that the values are really read.
      for (int c = 0; c < 12; ++c) bytes += st->column_text(c).size();
      ++rows;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["us_per_message"] = benchmark::Counter(static_cast<double>(rows) * state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// The local phase's two parts apart: reading the window into candidate records, and the
// detection over records already read.
std::vector<bills::PaymentCandidate> read_window(store::Store& store) {
  std::string sql = "SELECT ";
  sql += bills::kCandidateColumns;
  sql += " FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id > ?1 "
         "AND m.date >= ?2 ORDER BY m.id";
  // Declared before the statement, so the statement is destroyed first, while the lock is still
  // held.
  auto g = store::store_lock(store);
  auto st = g->conn().prepare(sql);
  st->bind_all(std::int64_t{0}, kNow - 45 * 86400);
  std::vector<bills::PaymentCandidate> out;
  while (*st->step()) out.push_back(*bills::payment_candidate_read(*st));
  return out;
}

void BM_ReadCandidates(benchmark::State& state) {
  store::Store& store = profile_store();
  for (auto _ : state) benchmark::DoNotOptimize(read_window(store));
}
BENCHMARK(BM_ReadCandidates)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CandidateCheck(benchmark::State& state) {
  // Read once, before the loop, so the timing covers detection in memory with no database work.
  const auto candidates = read_window(profile_store());
  std::int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& c : candidates) found += bills::payment_candidate_check(c);
  }
  state.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_CandidateCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PaymentsList(benchmark::State& state) {
  store::Store& store = profile_store();
  // Removes the bills left by BM_LocalPhase, so the list has the same 5,000 items whichever
  // benchmarks ran before.
  reset_scan(store);
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = bills::payments_list(store);
    n = list.ok() ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_PaymentsList)->Unit(benchmark::kMillisecond)->Iterations(20);

// The item query alone, without the JSON of the answer.
void BM_PaymentItemQuery(benchmark::State& state) {
  store::Store& store = profile_store();
  reset_scan(store);
  for (auto _ : state) {
    // payment_items_all takes a connection and not the Store, so the lock is taken here and counts
    // towards the time.
    auto g = store::store_lock(store);
    benchmark::DoNotOptimize(bills::payment_items_all(g->conn()));
  }
}
BENCHMARK(BM_PaymentItemQuery)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PaymentsBareRows(benchmark::State& state) {
  store::Store& store = profile_store();
  reset_scan(store);
  std::int64_t n = 0;
  for (auto _ : state) {
    auto g = store::store_lock(store);
    // Open items sort first, since the comparison gives 0 for them; among these, items without a
    // due date come last and the rest go by due date. The other items go by newest received_at.
    auto st = g->conn().prepare(
        "SELECT p.id, p.account_id, p.message_id, p.subject, p.sender, p.issuer, p.amount, p.currency, p.due, "
        "p.doc_number, p.bank_account, p.received_at, p.status, p.auto_ignored, p.source, p.ai_state, p.edited FROM "
        "payments p ORDER BY p.status != 'open', CASE WHEN p.status = 'open' THEN p.due IS NULL END, CASE WHEN "
        "p.status = 'open' THEN p.due END, p.received_at DESC, p.id DESC");
    n = 0;
    std::size_t bytes = 0;
    while (*st->step()) {
      // 17 is the number of columns selected above; change them together.
      for (int c = 0; c < 17; ++c) bytes += st->column_text(c).size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_PaymentsBareRows)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
