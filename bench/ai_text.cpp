// The text work around AI requests and categories: sanitising a large reply, building request
// bodies, searching a knowledge base, encoding keywords, and the counts of a category over a
// large mailbox.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/prompt/prompt.h"
#include "ai/provider/provider.h"
#include "html/sanitizer.h"
#include "knowledge/knowledge.h"
#include "mail/mail_categories.h"
#include "store/store.h"

namespace {

using namespace torvelle;

// Measures text processing and one database read on generated input. Each benchmark prepares its
// data before the timing loop, so only the call inside the loop is timed, and DoNotOptimize keeps
// the compiler from dropping the unused result. Where an Arg is given, it sets the input size, so
// runs can be compared for growth. The sanitiser and reply benchmarks share big_html and also
// report throughput; the category benchmark fills its own in-memory store first.
std::string big_html(int paragraphs) {
  std::string html;
  // Every paragraph mixes ordinary markup with a style, an inline handler, a remote image and a
  // script, so the mix stays the same at any size. The number makes each link different.
  for (int i = 0; i < paragraphs; ++i)
    html += "<div class=\"gmail_quote\" style=\"color:red\"><p onclick=\"x()\">Akapit " + std::to_string(i) +
            " z <a href=\"https://example.com/" + std::to_string(i) +
            "\">odnośnikiem</a> i <b>pogrubieniem</b> &amp; <img src=\"https://t.example/p.gif\"></p>"
            "<script>alert(1)</script></div>";
  return html;
}

void BM_SanitizeDefault(benchmark::State& state) {
  const std::string html = big_html(static_cast<int>(state.range(0)));
  const html::SanitizePolicy policy = html::default_policy();
  for (auto _ : state) benchmark::DoNotOptimize(html::sanitize(html, policy));
  // Throughput is counted in bytes of input HTML, not of the sanitised output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SanitizeDefault)->Arg(100)->Arg(2000);

void BM_ReplyHtml(benchmark::State& state) {
  // dump() escapes the quotes in the HTML, so the reply, and the byte count below, is larger than
  // the HTML itself.
  const std::string reply = nlohmann::json{{"html", big_html(500)}}.dump();
  for (auto _ : state) benchmark::DoNotOptimize(ai::ai_reply_html(reply));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ReplyHtml);

void BM_AnthropicBody(benchmark::State& state) {
  auto provider = ai::ai_provider_build(0, "https://api.example", "m", std::string_view("k"));
  ai::AiRequest r;
  // The system text stays at 20,000 bytes while the user text follows the Arg, so the difference
  // between the two runs comes from the user text. Plain letters need no JSON escaping.
  r.system = std::string(20000, 's');
  r.user = std::string(static_cast<std::size_t>(state.range(0)), 'u');
  r.schema = {{"type", "object"}, {"properties", {{"ok", {{"type", "boolean"}}}}}};
  for (auto _ : state) benchmark::DoNotOptimize(ai::anthropic_body(*provider, r));
}
BENCHMARK(BM_AnthropicBody)->Arg(100000)->Arg(1000000);

void BM_KnowledgeSearch(benchmark::State& state) {
  std::vector<knowledge::KnowledgeInForce> items;
  for (int i = 0; i < state.range(0); ++i) {
    knowledge::KnowledgeInForce k;
    k.entry.id = i;
    k.entry.title = "Zasady zwrotów towaru numer " + std::to_string(i);
    // Every entry holds "towaru" in its title and "gwarancja" after 800 filler bytes in its body.
    // Both are in the query, so no entry is without a matching word.
    k.entry.body = std::string(800, 'x') + " reklamacja gwarancja dostawa " + std::to_string(i);
    items.push_back(std::move(k));
  }
  for (auto _ : state) benchmark::DoNotOptimize(knowledge::knowledge_search(items, "zwrot towaru gwarancja"));
}
BENCHMARK(BM_KnowledgeSearch)->Arg(100)->Arg(1000);

void BM_KeywordEncode(benchmark::State& state) {
  // Polish letters, digits, spaces and a long dash give the encoder more than plain ASCII to
  // handle.
  const std::string name = "Źródła faktur 2024 — ważne";
  for (auto _ : state) benchmark::DoNotOptimize(mail_categories::category_keyword_encode(name));
}
BENCHMARK(BM_KeywordEncode);

// One category on every tenth message of a mailbox of range(0) messages.
void BM_CategoryCounts(benchmark::State& state) {
  auto conn = std::move(store::open_store(":memory:")).value();
  (void)conn.exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
      "INSERT INTO folders (id, account_id, path, name, watch) VALUES (1, 1, 'INBOX', 'Inbox', 1);");
  const auto cat = *mail_categories::mail_category_insert(conn, "Faktury");
  (void)conn.exec("BEGIN");
  // The inserts run inside one transaction, which avoids a commit for each row. With 100,000
  // messages, every third is unseen (33,334) and every tenth gets the category (10,000); both hold
  // for multiples of 30, so 3,334 messages in the category are unseen.
  for (int i = 0; i < state.range(0); ++i) {
    auto id = store::query_one<std::int64_t>(
        conn,
        "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, bcc_addrs, date, "
        "preview, body_text, body_html, seen) VALUES (1, ?1, 's', '', 'f@x.pl', '', '', '', 0, '', ?2, '', ?3) "
        "RETURNING id",
        i + 1, std::string(2000, 'b'), i % 3 == 0 ? 0 : 1);
    // Uses the id returned by the insert above, since message_categories refers to messages by row
    // id and not by uid.
    if (i % 10 == 0)
      (void)store::execute(conn, "INSERT INTO message_categories (message_id, category_id) VALUES (?1, ?2)", *id, cat);
  }
  (void)conn.exec("COMMIT");
  // Only this read is timed; the rows are already committed and stay unchanged between iterations.
  for (auto _ : state) benchmark::DoNotOptimize(mail_categories::mail_category_get(conn, cat));
}
BENCHMARK(BM_CategoryCounts)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
