/*
 * Fills an empty database with a synthetic mail account and lets a benchmark reuse the file later.
 * Rows go in parents first, since later inserts pick earlier ids by number range: contacts point
 * at companies, tickets at contacts, messages at tickets and folders. One seeded generator
 * supplies the random draws, and one transaction holds the inserts until the commit at the end.
 */
#include "support/ticket_profile.h"

#include <random>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"

namespace torvelle::test {

namespace {

// Neither "faktura" nor "zeppelin" may be added here: the generator appends them at set rates, and
// a hit from this list would change how many rows a search for them finds.
const char* const kWords[] = {
    "dzien",   "dobry",   "prosze",   "o",        "pomoc",    "zamowienie", "dostawa",  "paczka",   "kurier",
    "termin",  "umowa",   "oferta",   "cena",     "rabat",    "reklamacja", "zwrot",    "towar",    "sklep",
    "konto",   "haslo",   "logowanie", "blad",    "serwer",   "drukarka",   "monitor",  "laptop",   "kabel",
    "hello",   "thanks",  "order",    "invoice",  "delivery", "payment",    "refund",   "account",  "support",
    "problem", "question", "urgent",  "tomorrow", "today",    "monday",     "friday",   "regards",  "pozdrawiam",
    "Łódź",    "Kraków",  "Gdańsk",   "Wrocław",  "Poznań",   "żółć",       "gęśla",    "jaźń",     "ABC-123"};

// Calls continue one random sequence, so an added or removed draw shifts the data drawn after it.
struct Gen {
  std::mt19937 rng;
  explicit Gen(std::uint32_t seed) : rng(seed) {}
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += kWords[uniform(0, static_cast<int>(std::size(kWords)) - 1)];
      // About one word in six gets a number glued on, such as "paczka4821", giving many more
      // distinct terms than the list holds.
      if (uniform(0, 5) == 0) out += std::to_string(uniform(1, 9999));
    }
    return out;
  }
};

}  // namespace

// Needs sizes that fit together: more than four folders, because companies are filed by `folders -
// 4`, and at least one company, contact and ticket, because those counts serve as divisors or
// upper bounds.
Status ticket_profile_generate(store::Connection& conn, const TicketProfileSize& size, std::int64_t now) {
  Gen g(size.seed);
  auto tx = TV_TRY(store::begin_immediate(conn));
  TV_TRY(conn.exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
      "INSERT INTO connectors (id, kind, name) VALUES (1, 'zeltra', 'Zeltra');"));
  const char* roles[] = {"inbox", "sent", "drafts", "trash"};
  // Folders 1 to 4 take the roles in array order, which the message loop relies on when it files
  // outgoing mail under 2 (sent) and 3 (drafts).
  for (int f = 1; f <= size.folders; ++f) {
    const std::string path = f == 1 ? "INBOX" : "Folder " + std::to_string(f);
    TV_TRY(store::execute(conn, "INSERT INTO folders (id, account_id, path, name, role) VALUES (?1, 1, ?2, ?2, ?3)", f,
                          path, f <= 4 ? std::optional<std::string>(roles[f - 1]) : std::nullopt));
  }
  // Every tenth company is tied to a folder without a role: with 20 folders, company 10 gets 5 +
  // 10 % 16 = 15.
  for (int c = 1; c <= size.companies; ++c) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO companies (id, name, domains, folder_id, created_at, updated_at) VALUES (?1, ?2, "
                          "?3, ?4, 0, 0)",
                          c, "Firma " + std::to_string(c), "[\"firma" + std::to_string(c) + ".example\"]",
                          c % 10 == 0 ? std::optional<int>(5 + c % (size.folders - 4)) : std::nullopt));
  }
  for (int c = 1; c <= size.contacts; ++c) {
    const int company = 1 + c % size.companies;
    TV_TRY(store::execute(conn,
                          "INSERT INTO clients (id, email, name, domain, company_id, vip) VALUES (?1, ?2, ?3, ?4, ?5, "
                          "?6)",
                          c, "klient" + std::to_string(c) + "@firma" + std::to_string(company) + ".example",
                          "Klient " + std::to_string(c) + " " + g.words(1), "firma" + std::to_string(company) + ".example",
                          company, c % 50 == 0 ? 1 : 0));
  }

  const char* statuses[] = {"new", "open", "waiting", "closed"};
  for (int t = 1; t <= size.tickets; ++t) {
    const std::string status = statuses[g.uniform(0, 3)];
    const int client = g.uniform(1, size.contacts);
    const std::int64_t created = now - g.uniform(3600, 120 * 86400);
    std::optional<std::int64_t> snoozed;
    // The second draw happens only when the first misses, so about 5% of tickets are snoozed into
    // the future and 1.9% have a snooze already past.
    if (g.chance(0.05)) snoozed = now + g.uniform(600, 10 * 86400);
    else if (g.chance(0.02)) snoozed = now - g.uniform(60, 86400);
    std::optional<std::int64_t> reply_start, paused_at;
    std::int64_t reply_total = 0;
    // Closed tickets get no reply clock, about half of the others do. The total is 1 to 16 hours
    // and the start up to five days back, so some clocks have run over. A waiting ticket's clock
    // is always paused.
    if (status != "closed" && g.chance(0.5)) {
      reply_start = now - g.uniform(60, 5 * 86400);
      reply_total = g.uniform(1, 16) * 3600;
      if (status == "waiting" || g.chance(0.1)) paused_at = *reply_start + g.uniform(0, 3600);
    }
    const std::string subject = g.words(3) + (g.chance(0.3) ? " faktura" : "");
    // Numbered parameters repeat: ?3 also gives norm_subject, ?10 sets both created_at and
    // updated_at. The company is read from the contact's row so that the two agree.
    TV_TRY(store::execute(
        conn,
        "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, priority, status, "
        "category, due, summary, snoozed_until, created_at, updated_at, last_message_at, followup_until, "
        "followup_off_for, followup_muted, reply_start, reply_total, reply_paused, reply_paused_at, reply_first, "
        "mood, resolved_at, resolved_reason) VALUES (?1, 1, ?2, (SELECT company_id FROM clients WHERE id = ?2), ?3, "
        "lower(?3), ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 0, ?17, ?18, ?19, ?20, ?21)",
        t, client, subject, g.uniform(0, 5), status, g.chance(0.3) ? "faktury" : "", 
        g.chance(0.2) ? std::optional<std::int64_t>(now + g.uniform(-86400, 7 * 86400)) : std::nullopt,
        g.words(8), snoozed, created, created + g.uniform(0, 3600),
        g.chance(0.05) ? std::optional<std::int64_t>(now + 86400) : std::nullopt,
        g.chance(0.05) ? std::optional<std::int64_t>(created) : std::nullopt, g.chance(0.03) ? 1 : 0, reply_start,
        reply_total, paused_at, g.chance(0.5) ? 1 : 0, g.chance(0.05) ? "upset" : "",
        g.chance(0.03) ? std::optional<std::int64_t>(now) : std::nullopt, "thanks"));
    if (g.chance(0.05)) {
      TV_TRY(store::execute(conn,
                            "INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES (?1, "
                            "1, ?2, 'open', ?3)",
                            t, "Z-" + std::to_string(t), g.chance(0.3) ? 1 : 0));
    }
    // Ticket 1 has no earlier ticket to pair with; drawing from 1 to t - 1 keeps lo below hi.
    if (t > 1 && g.chance(0.03)) {
      TV_TRY(store::execute(
          conn, "INSERT OR IGNORE INTO ticket_duplicates (lo, hi, score, found_at, dismissed) VALUES (?1, ?2, ?3, 0, ?4)",
          g.uniform(1, t - 1), t, g.uniform(50, 99) / 100.0, g.chance(0.2) ? 1 : 0));
    }
    if (g.chance(0.1)) {
      TV_TRY(store::execute(conn, "INSERT INTO notes (ticket_id, at, author, text) VALUES (?1, ?2, 'user', ?3)", t,
                            created, g.words(12)));
    }
    if (g.chance(0.05)) {
      TV_TRY(store::execute(conn,
                            "INSERT INTO ai_proposals (ticket_id, created_at, model, status, priority, category, "
                            "summary, why, next_step, needs_reply, cur_priority, cur_category, cur_summary, cur_why, "
                            "cur_next_step, incoming_count) VALUES (?1, ?2, 'm', 'pending', 2, '', '', '', '', 1, 0, "
                            "'', '', '', '', 1)",
                            t, created));
    }
  }

  auto st = TV_TRY(conn.prepare(
      "INSERT INTO messages (id, folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
      "to_addrs, date, seen, outgoing, flagged, has_attachments, preview, body_text, body_html) VALUES (?1, ?2, ?1, ?3, "
      "1, ?4, ?5, ?6, ?7, 'pomoc@firma.example', ?8, ?9, ?10, ?11, ?12, ?13, ?14, '')"));
  for (int m = 1; m <= size.messages; ++m) {
    // About a third of the mail belongs to tickets, five messages per ticket on average.
    std::optional<std::int64_t> ticket;
    // The index wraps: with 20000 tickets, messages 3 and 60003 both go to ticket 2.
    if (m % 3 == 0) ticket = 1 + (m / 3) % size.tickets;
    const bool outgoing = g.chance(0.25);
    int folder = g.uniform(1, size.folders);
    // Incoming mail drawn for sent or drafts moves to the inbox, so those two folders hold
    // outgoing mail only.
    if (outgoing) folder = g.chance(0.9) ? 2 : 3;
    else if (folder == 2 || folder == 3) folder = 1;
    std::string body = g.words(g.uniform(30, 90));
    if (g.chance(0.33)) body += " faktura";
    if (m % 2000 == 7) body += " zeppelin";
    const int client = g.uniform(1, size.contacts);
    st.bind(1, m);
    st.bind(2, folder);
    st.bind(3, ticket);
    st.bind(4, "m" + std::to_string(m) + "@gen.example");
    st.bind(5, g.words(4));
    st.bind(6, "Klient " + std::to_string(client));
    st.bind(7, outgoing ? std::string("pomoc@firma.example") : "klient" + std::to_string(client) + "@x.example");
    st.bind(8, now - g.uniform(0, 200 * 86400));
    st.bind(9, g.chance(0.8) ? 1 : 0);
    st.bind(10, outgoing ? 1 : 0);
    st.bind(11, g.chance(0.05) ? 1 : 0);
    st.bind(12, g.chance(0.1) ? 1 : 0);
    st.bind(13, body.substr(0, 200));
    st.bind(14, body);
    TV_TRY(st.run());
  }
  // Has to follow the message loop: a ticket takes the date of its newest message, and coalesce
  // keeps the earlier value where there is none. ANALYZE then gathers statistics for SQLite's
  // query planner.
  TV_TRY(conn.exec("UPDATE tickets SET last_message_at = coalesce((SELECT max(date) FROM messages m WHERE "
                   "m.ticket_id = tickets.id), last_message_at); ANALYZE;"));
  return tx.commit();
}

Result<store::Connection> ticket_profile_open(const std::filesystem::path& path, const TicketProfileSize& size,
                                              std::int64_t now) {
  // Read before the open call, which may create the file. An existing file is returned as it is,
  // without comparing its size, seed or dates with the arguments.
  const bool fresh = !std::filesystem::exists(path);
  auto conn = TV_TRY(torvelle::test::open_new_store(path));
  if (fresh) {
    // The half-made file is deleted so that the next call generates again. The error_code overload
    // keeps a failed delete from throwing, and the caller gets the generation error.
    if (Status st = ticket_profile_generate(conn, size, now); !st.ok()) {
      conn.close();
      std::error_code ec;
      std::filesystem::remove(path, ec);
      return std::move(st).error();
    }
  }
  return conn;
}

}  // namespace torvelle::test
