// Bill detection and item creation over realistic mail: each message of tests/data/bills is parsed
// as the sync parses it, stored in the folder it would arrive in, and the bill scan's local phase
// runs over all of them; the items it makes are checked field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bills/bill_scan.h"
#include "bills/candidates.h"
#include "mime/parse_message.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/desktop_app.h"
#include "sync/message_store.h"
#include "runtime/local_time.h"

namespace torvelle::bills {
namespace {

// Reads a file whole, in binary mode so that the line ends of the mail stay as they are. A file
// that can't be opened gives nullopt, which store_mail relies on for the optional attachment
// texts.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// One message and what should become of it. candidate is the answer of payment_candidate_check
// alone, while item says whether the scan makes a payment; a copy, a repeat, our own invoice and
// mail in Junk are candidates without an item. The fields after item are compared only when it is
// true.
struct Expected {
  const char* file;
  std::int64_t folder;  // 1 INBOX, 2 Archive, 3 Sent, 4 Junk
  bool candidate;
  bool headers_only;
  // The item, when one is made.
  bool item;
  std::optional<std::int64_t> amount;
  const char* currency;
  const char* due;  // "" for none
  const char* number;
  const char* iban;
  const char* issuer;
};

constexpr const char* kNoIban = "";

// The order matters: messages are stored from top to bottom, so pl_telecom_copy and
// pl_mobile_again come after the message they repeat. A new row needs an .eml of the same name in
// tests/data/bills, and may have a .txt with the text of its first attachment.
const Expected kMail[] = {
    {"pl_telecom", 1, true, false, true, 123456, "PLN", "2025-06-20", "FV/2025/05/1234",
     "PL61 1090 1014 0000 0712 1981 2874", "Telekom Polska"},
    // The same Message-ID in another folder of the account: the same item.
    {"pl_telecom_copy", 2, true, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_proforma", 1, true, false, true, 246000, "PLN", "2025-06-17", "PF/17/2025", kNoIban, "Studio Grafiki Kreska"},
    {"pl_wezwanie", 1, true, false, true, 85000, "PLN", "2025-06-12", "2025/03/118",
     "PL27 1140 2004 0000 3002 0135 5387", "Kancelaria Windykacyjna Lex"},
    {"pl_utility", 1, true, false, true, 31245, "PLN", "2025-06-17", "E/06/2025/44521",
     "PL14 1020 1026 0000 0402 1234 5678", "Energia Miejska S.A."},
    {"en_invoice", 1, true, false, true, 123456, "USD", "2025-07-01", "77", kNoIban, "Northwind Hosting"},
    {"de_rechnung", 1, true, false, true, 8990, "EUR", "2025-05-20", "2025-0456", "DE89 3704 0044 0532 0130 00",
     "Stadtwerke Nordhafen GmbH"},
    {"en_payment_received", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_potwierdzenie", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_newsletter", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_fv_attachment", 1, true, false, true, 61500, "PLN", "2025-06-25", "FV2024113",
     "PL61 1090 1014 0000 0712 1981 2874", "Biuro Rachunkowe Saldo"},
    // Our own invoice to a customer, and a bill in Junk: bills by their text, but not received mail.
    {"pl_own_invoice", 3, true, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_junk", 4, true, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_mobile", 1, true, false, true, 5999, "PLN", "2025-06-26", "F/123456789/06/25", kNoIban, "Sieć Komórkowa Fala"},
    // Sent again under a new Message-ID while the first is open: the same document number.
    {"pl_mobile_again", 1, true, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_reminder", 1, true, false, true, 42000, "PLN", "", "", "PL83 2490 1044 1200 0002 0123 4509",
     "Wspólnota Mieszkaniowa Lipowa 5"},
    {"en_receipt", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"en_bill_ready", 1, true, false, true, 4820, "GBP", "2025-06-28", "", kNoIban, "Aqua Utilities"},
    {"de_mahnung", 1, true, false, true, 125000, "EUR", "2025-06-25", "2025-118", "DE44 5001 0517 5407 3249 31",
     "Druckerei Weber KG"},
    {"en_list_invoice", 1, true, false, true, 1000, "USD", "", "", kNoIban, "CloudDesk"},
    {"pl_shop_order", 1, false, true, false, {}, "", "", "", kNoIban, ""},
    {"pl_fv_subject", 1, true, false, true, 307500, "PLN", "", "", kNoIban, "Hurtownia Budmat"},
    {"en_overdue", 1, true, false, true, 78000, "EUR", "2025-06-01", "INV-2025-031", kNoIban,
     "Clearwater Consulting Ltd"},
    {"pl_korekta", 1, true, false, true, 15000, "PLN", "", "FK/3/2025", kNoIban, "Meble Dąb Sp. z o.o."},
    {"pl_bank_statement", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_address_only", 1, true, false, true, 4500, "PLN", "2025-06-30", "2025/06/77", kNoIban,
     "kurier-szybko.example"},
    {"de_zahlung", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_nota_html", 1, true, false, true, 9900, "PLN", "2025-06-21", "", kNoIban, "Wynajem Biur Centrum"},
    {"en_order_shipped", 1, false, false, false, {}, "", "", "", kNoIban, ""},
    {"pl_pro_forma", 1, true, false, true, 50000, "PLN", "", "", kNoIban, "Agencja Eventowa Iskra"},
    // Only the headers and the preview are stored: the item is read from the preview.
    {"en_invoice_headers", 1, true, true, true, 24000, "EUR", "2025-07-12", "SP-2025-0612", kNoIban, "Skyline Print"},
};

// Adds to the desktop app fixture what the table needs: a Junk folder with id 4, a fixed time
// zone, and the two helpers that store a message and read it back as a candidate.
class BillMail : public test::DesktopApp {
 protected:
  BillMail() {
    // Dates are worked out in local time, so the zone is fixed to keep the results the same on
    // every machine. The override outlives the fixture object unless the destructor clears it.
    runtime::local_zone_override("Europe/Warsaw");
    exec("INSERT INTO folders (id, account_id, path, name, role) VALUES (4, 1, 'Junk', 'Junk', 'junk');"
         "UPDATE accounts SET ai_enabled = 1");
  }
  ~BillMail() override { runtime::local_zone_override(""); }

  // Parses the .eml and writes the row directly into the folder named by the table, with the next
  // free uid. It returns the new row id, or 0 when the message can't be parsed. It uses EXPECT
  // throughout, as ASSERT can't be used in a function that returns a value.
  std::int64_t store_mail(const Expected& e) {
    const std::filesystem::path dir = std::filesystem::path(TORVELLE_TEST_DATA) / "bills";
    const auto raw = read_text(dir / (std::string(e.file) + ".eml"));
    EXPECT_TRUE(raw) << e.file;
    const auto parsed = mime::parse_message(raw.value_or(""));
    EXPECT_TRUE(parsed) << e.file;
    if (!parsed) return 0;
    // The lock is held to the end of the function, so the message and its attachment text go in
    // together and the row id below comes from this insert.
    auto g = store::store_lock(*app_.store);
    EXPECT_TRUE(g.ok());
    // Mail in the Sent folder is stored as outgoing, which is how our own invoice differs from a
    // received one.
    const bool ours = e.folder == kSent;
    // A headers-only message gets empty bodies and has_body = 0 but keeps its preview and
    // attachment list, so the scan has only the preview to read from.
    auto r = store::execute(
        g->conn(),
        "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, outgoing, "
        "is_list, preview, body_text, body_html, attachments, has_body) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        e.folder, next_uid_++, parsed->message_id, parsed->subject, parsed->from_name, parsed->from_addr,
        parsed->to_addrs, parsed->date.value_or(0), ours, parsed->is_list, parsed->preview,
        e.headers_only ? std::string() : parsed->body_text, e.headers_only ? std::string() : parsed->body_html,
        sync::attachment_list_json(parsed->attachments), !e.headers_only);
    EXPECT_TRUE(r.ok()) << e.file;
    // Read before the next insert, which would replace it with the id of the attachment text.
    const std::int64_t id = g->conn().last_insert_rowid();
    // Most messages have no .txt, and that is no failure. Where there is one, its text is stored
    // as already extracted, so no real PDF is needed to test the scan.
    if (const auto text = read_text(dir / (std::string(e.file) + ".txt"))) {
      // A .txt beside a message without attachments is a mistake in the test data, since its text
      // is stored under the name of the first attachment.
      EXPECT_FALSE(parsed->attachments.empty()) << e.file;
      EXPECT_TRUE(store::execute(g->conn(), "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, ?2, ?3)",
                                 id, parsed->attachments.front().name, *text)
                      .ok());
    }
    return id;
  }

  // Loads one stored message through the shared column list and its matching reader, so the check
  // sees the values as read from the database and not as the parser returned them.
  PaymentCandidate candidate(std::int64_t id) {
    auto g = store::store_lock(*app_.store);
    std::string sql = "SELECT ";
    sql += kCandidateColumns;
    sql += " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1";
    auto st = g->conn().prepare(sql);
    EXPECT_TRUE(st.ok());
    st->bind_all(id);
    EXPECT_TRUE(*st->step());
    auto c = payment_candidate_read(*st);
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : PaymentCandidate{};
  }
};

// Checks the detection of each message first, then runs the scan once over all of them and
// compares the payments table with kMail.
TEST_F(BillMail, TheLocalPhaseTurnsBillsIntoItems) {
  std::vector<std::int64_t> ids;
  // Everything is stored before the scan, so repeats are present when it runs. ids has the same
  // order as kMail, and one index serves both below.
  for (const Expected& e : kMail) ids.push_back(store_mail(e));
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(payment_candidate_check(candidate(ids[i])), kMail[i].candidate) << kMail[i].file;

  std::optional<std::uint64_t> generation;
  auto inserted = bill_scan_local(*app_.store, generation);
  ASSERT_TRUE(inserted.ok()) << error_debug(inserted.error());

  using Row = std::tuple<std::int64_t, std::optional<std::int64_t>, std::string, std::optional<std::string>,
                         std::string, std::string, std::string, std::string, std::string, std::string>;
  // Taken only after the scan, which works on the same store, and then kept for all the queries
  // that follow.
  auto g = store::store_lock(*app_.store);
  std::int64_t items = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Expected& e = kMail[i];
    // Looks the item up by message, so an item attached to the copy instead of the original shows
    // up as a mismatch in both rows. A failed query and a missing row are told apart: the first
    // fails row.ok(), the second gives an empty optional.
    auto row = store::query_optional<Row>(g->conn(),
                                          "SELECT message_id, amount, currency, due, doc_number, bank_account, issuer, "
                                          "source, ai_state, status FROM payments WHERE message_id = ?1",
                                          ids[i]);
    ASSERT_TRUE(row.ok());
    // Has to be an ASSERT, because the row is unpacked below without another check.
    ASSERT_EQ(row->has_value(), e.item) << e.file;
    if (!e.item) continue;
    ++items;
    const auto& [message, amount, currency, due, number, iban, issuer, source, ai_state, status] = **row;
    EXPECT_EQ(amount, e.amount) << e.file;
    EXPECT_EQ(currency, e.currency) << e.file;
    // A bill without a due date has NULL in the column, which is compared as the empty string of
    // the table.
    EXPECT_EQ(due.value_or(""), e.due) << e.file;
    EXPECT_EQ(number, e.number) << e.file;
    EXPECT_EQ(iban, e.iban) << e.file;
    EXPECT_EQ(issuer, e.issuer) << e.file;
    EXPECT_EQ(source, "local");
    EXPECT_EQ(ai_state, "pending");
    EXPECT_EQ(status, "open");
  }
  // The count returned by the scan, the items found by message and the whole table must agree; 19
  // of the 31 messages make one. The total catches a second item for a message, which the lookup
  // above wouldn't show.
  EXPECT_EQ(*inserted, items);
  EXPECT_EQ(store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM payments").value_or(-1), items);
  // The headers-only order confirmation waits for its body.
  EXPECT_EQ(store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM payment_recheck").value_or(-1), 1);
}

}  // namespace
}  // namespace torvelle::bills
