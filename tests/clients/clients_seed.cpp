/*
 * Loads one fixed set of rows into a database so that tests can compare exact ids, totals and
 * names. The rows live in a single SQL script. clients_seed runs it on a connection the caller
 * already holds, while clients_seeded_db opens a new store at a path, seeds it and hands the
 * connection over. The script creates no tables, so the schema must be in place first. Its
 * explicit ids must stay equal to the constants in the header's seed namespace, because tests ask
 * for rows through those constants.
 */
#include "clients/clients_seed.h"

#include <gtest/gtest.h>

#include "store/store.h"
#include "support/new_store.h"

namespace torvelle::clients::test {

namespace {

// Parents come before children (accounts, folders, companies, clients, tickets, messages), so a
// reference points to a row already inserted. Small differences between rows carry the test cases,
// so changing one value can shift expected totals elsewhere. Messages 7 and 8 share a Message-ID
// and count once; 5 and 6 lie in trash and junk and stay out of the history. For company 1 that
// leaves 9, 8, 3, 2, 1 and 15, a total of 6. Message 3 has an unrelated sender and counts through
// ticket 1.
constexpr std::string_view kSeed = R"sql(
INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
  smtp_security) VALUES
  (1, 'Obsługa', 'obsluga@nasza.pl', 'obsluga', 'h', 993, 'tls', 'h', 465, 'tls'),
  (2, 'Druga', 'druga@nasza.pl', 'druga', 'h', 993, 'tls', 'h', 465, 'tls');
INSERT INTO folders (id, account_id, path, name, role) VALUES
  (1, 1, 'INBOX', 'INBOX', 'inbox'), (2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Drafts', 'Drafts', 'drafts'),
  (4, 1, 'Trash', 'Trash', 'trash'), (5, 1, 'Junk', 'Junk', 'junk'), (6, 1, 'Archiwum', 'Archiwum', NULL),
  (7, 1, 'Klienci/Gamma', 'Gamma', NULL), (8, 2, 'INBOX', 'INBOX', 'inbox');
INSERT INTO companies (id, name, domains, folder_id, sla, created_at, updated_at) VALUES
  (1, 'Alfa', '["alfa.pl"]', NULL, '{"2":30}', 100, 100),
  (2, 'beta Group', '["beta.pl", " @Beta-Group.COM"]', NULL, NULL, 100, 100),
  (3, 'Gamma', '[]', 7, NULL, 100, 100),
  (4, 'Broken', 'not json', NULL, 'not json', 100, 100),
  (5, 'Free lister', '["gmail.com", "delta.pl"]', NULL, NULL, 100, 100),
  (6, 'Empty', '[]', NULL, NULL, 100, 100);
INSERT INTO clients (id, email, name, domain, company_id, role, vip, ignored, added) VALUES
  (1, 'anna@alfa.pl', 'Anna Nowak', 'alfa.pl', 1, 'Kierownik', 0, 0, 1),
  (2, 'Lukasz.Kowalski@alfa.pl', 'Łukasz Kowalski', 'alfa.pl', 1, '', 1, 0, 1),
  (3, 'piotr@beta.pl', 'Piotr Zieliński', 'beta.pl', 2, '', 0, 0, 0),
  (4, 'jan@gmail.com', 'Jan Wiśniewski', 'gmail.com', NULL, '', 0, 0, 1),
  (5, 'ola@epsilon.pl', 'ola@epsilon.pl', 'epsilon.pl', NULL, '', 0, 0, 0),
  (6, 'marta@gamma.pl', 'Marta', 'gamma.pl', 3, '', 0, 0, 0),
  (7, 'spam@alfa.pl', 'Spam', 'alfa.pl', 1, '', 0, 1, 0);
INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, priority, status, created_at,
  updated_at, last_message_at, last_incoming_at, closed_at, mood, mood_reason) VALUES
  (1, 1, 1, 1, 'Awaria', 'awaria', 2, 'new', 1000, 1000, 1200, 1000, NULL, 'calm', 'spokojnie'),
  (2, 1, 2, 1, 'Faktura', 'faktura', 3, 'closed', 900, 950, 950, 900, 950, '', ''),
  (3, 1, 3, 2, 'Oferta', 'oferta', 1, 'open', 800, 800, 800, 800, NULL, '', ''),
  (4, 1, 6, 3, 'Gamma sprawa', 'gamma sprawa', 3, 'new', 700, 700, 700, 700, NULL, '', ''),
  (5, 1, 1, 3, 'Anna w Gammie', 'anna w gammie', 3, 'new', 600, 600, 600, 600, NULL, '', ''),
  (6, 1, 4, NULL, 'Pytanie', 'pytanie', 3, 'new', 500, 500, 500, 500, NULL, '', '');
INSERT INTO messages (id, folder_id, uid, ticket_id, message_id, subject, from_name, from_addr, to_addrs, cc_addrs,
  date, outgoing, preview, body_text, body_html) VALUES
  (1, 1, 1, 1, '<a1@alfa.pl>', 'Awaria', 'Anna Nowak', 'Anna@Alfa.pl', 'obsluga@nasza.pl', '', 1000, 0, '',
    'serwer nie działa', ''),
  (2, 2, 1, 1, '<r1@nasza.pl>', 'Re: Awaria', 'Obsługa', 'obsluga@nasza.pl', 'Anna Nowak <anna@alfa.pl>', '',
    1100, 1, '', 'sprawdzamy', ''),
  (3, 1, 2, 1, '<k1@inna.pl>', 'Re: Awaria', 'Kolega', 'kolega@inna.pl', 'obsluga@nasza.pl', '', 1200, 0, '',
    'też to widzę', ''),
  (4, 1, 3, 3, '<p1@beta.pl>', 'Oferta', 'Piotr', 'piotr@beta.pl', 'obsluga@nasza.pl', '', 800, 0, '', 'oferta',
    ''),
  (5, 4, 1, NULL, '<t1@alfa.pl>', 'W koszu', 'Anna Nowak', 'anna@alfa.pl', 'obsluga@nasza.pl', '', 1300, 0, '',
    'kosz', ''),
  (6, 5, 1, NULL, '<j1@alfa.pl>', 'Spam', 'Anna Nowak', 'anna@alfa.pl', 'obsluga@nasza.pl', '', 1310, 0, '',
    'spam', ''),
  (7, 1, 4, NULL, '<dup@alfa.pl>', 'Kopia', 'Anna Nowak', 'anna@alfa.pl', 'obsluga@nasza.pl', '', 1400, 0, '',
    'dwie kopie', ''),
  (8, 6, 1, NULL, '<dup@alfa.pl>', 'Kopia', 'Anna Nowak', 'anna@alfa.pl', 'obsluga@nasza.pl', '', 1400, 0, '',
    'dwie kopie', ''),
  (9, 2, 2, NULL, '<s2@nasza.pl>', 'Do kilku', 'Obsługa', 'obsluga@nasza.pl',
    'banna@alfa.pl, x@sub.alfa.pl', 'Anna <anna@alfa.pl>', 1500, 0, '', 'lista', ''),
  (10, 1, 5, NULL, NULL, 'Z poddomeny', 'X', 'x@sub.alfa.pl', 'obsluga@nasza.pl', '', 1600, 0, '', 'pod', ''),
  (11, 3, 1, NULL, '<d1@nasza.pl>', 'Szkic', 'Obsługa', 'obsluga@nasza.pl', 'Jan <jan@gmail.com>; ola@epsilon.pl',
    '', 1700, 0, '', 'szkic', ''),
  (12, 8, 1, NULL, '<b2@beta.pl>', 'Drugie konto', 'Piotr', 'piotr@beta.pl', 'druga@nasza.pl', '', 1800, 0, '',
    'drugie', ''),
  (13, 1, 6, NULL, NULL, 'Bez ID', 'Ola', ' OLA@Epsilon.pl ', 'obsluga@nasza.pl', '', 1900, 0, '', 'ola', ''),
  (14, 1, 7, 4, '<g1@gamma.pl>', 'Gamma sprawa', 'Marta', 'marta@gamma.pl', 'obsluga@nasza.pl', '', 700, 0, '',
    'gamma', ''),
  (15, 7, 1, 5, '<g2@alfa.pl>', 'Anna w Gammie', 'Anna Nowak', 'anna@alfa.pl', 'obsluga@nasza.pl', '', 600, 0,
    '', 'w folderze klienta', '');
)sql";

}  // namespace

// The whole script goes through one exec call. The function returns void because a failed ASSERT
// returns from the function it stands in: the test is marked as failed, but the caller carries on
// after the call.
void clients_seed(store::Connection& conn) {
  Status st = conn.exec(kSeed);
  ASSERT_TRUE(st.ok()) << error_debug(st.error());
}

// The connection is moved out of the result and returned by value, so the caller owns it. EXPECT
// is used here because ASSERT needs a function that returns void.
store::Connection clients_seeded_db(const std::filesystem::path& path) {
  auto c = torvelle::test::open_new_store(path);
  EXPECT_TRUE(c.ok());
  store::Connection conn = std::move(c).value();
  clients_seed(conn);
  return conn;
}

}  // namespace torvelle::clients::test
