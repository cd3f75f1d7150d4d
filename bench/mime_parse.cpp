// parse_message throughput on a mixed corpus: the fixture messages of tests/data/mime plus a
// few generated ones of typical shapes (a newsletter with inline pictures, a message with office
// attachments, a long plain-text thread). Reported as messages per second.
// html_to_text throughput on the newsletter's HTML is measured on its own.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "mime/html_to_text.h"
#include "mime/parse_message.h"

namespace {

// Integer division rounds down to whole groups of three bytes, so the text needs no padding: 8192
// bytes give 2730 groups and 10920 characters, which decode to 8190 bytes. A CRLF follows each
// 76th character. The characters come from the index alone, so every run builds the same text.
// Fewer than three bytes give an empty string.
std::string base64_lines(std::size_t bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes / 3 * 4; ++i) {
    out += a[(i * 7 + i / 5) % 64];
    if (i % 76 == 75) out += "\r\n";
  }
  return out;
}

// Used twice: as the HTML part inside newsletter() and alone as the input of BM_HtmlToText. A
// change to the row count or the markup therefore shifts the figures of both benchmarks.
std::string newsletter_html() {
  std::string html = "<html><head><style>td{padding:4px}</style></head><body><table>";
  for (int i = 0; i < 200; ++i) {
    // The first eight pictures travel with the message, the others are remote.
    std::string src = i < 8 ? "cid:img" + std::to_string(i) + "@news" : "https://shop.example/p/" + std::to_string(i) + ".png";
    html += "<tr><td><img src=\"" + src + "\" alt=\"Product " + std::to_string(i) +
            "\"></td><td><p>Offer &amp; details for item " + std::to_string(i) +
            "</p><a href=\"https://shop.example/item/" + std::to_string(i) + "\">Buy now</a></td></tr>";
  }
  return html + "</table></body></html>";
}

// Two multiparts are nested: the outer one, boundary a, offers plain text or a related part, and
// that part, boundary r, holds the HTML and its pictures.
std::string newsletter() {
  std::string raw =
      "From: News <news@shop.example>\r\nTo: reader@example.com\r\nSubject: =?UTF-8?Q?Oferta_tygodnia?=\r\n"
      "List-Unsubscribe: <https://shop.example/u>\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
      "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nOffers of the week.\r\n"
      "--a\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
      newsletter_html() + "\r\n";
  // The count has to match the cid limit in newsletter_html(): the page's cid:img0@news refers to
  // the part with Content-ID <img0@news>.
  for (int i = 0; i < 8; ++i)
    raw += "--r\r\nContent-Type: image/png\r\nContent-ID: <img" + std::to_string(i) +
           "@news>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(8 * 1024) + "\r\n";
  // The inner boundary closes before the outer one, as the nesting requires.
  return raw + "--r--\r\n--a--\r\n";
}

// The body exercises two decoding steps in a row: quoted-printable turns =B3 and =B1 into single
// bytes, which ISO-8859-2 then maps to ł and ą.
std::string office_attachments() {
  std::string raw =
      "From: =?ISO-8859-2?Q?Jan_Kowalski?= <jan@firma.pl>\r\nTo: biuro@firma.pl\r\nSubject: Dokumenty\r\n"
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain; charset=iso-8859-2\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nW za=B3=B1czeniu umowa.\r\n";
  // The explicit std::string is needed because name is a plain pointer, and two character pointers
  // cannot be added.
  for (const char* name : {"umowa.pdf", "cennik.xlsx", "oferta.docx"})
    raw += std::string("--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"") +
           name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_lines(200 * 1024) + "\r\n";
  return raw + "--m--\r\n";
}

// There is no Content-Type header, which by the MIME default means plain text. The From and
// Subject lines at the end come after the blank line, so they belong to the body and are not
// headers of this message.
std::string long_thread() {
  std::string raw = "From: a@b.example\r\nTo: c@d.example\r\nSubject: Re: Re: Fwd: question\r\n\r\n";
  for (int i = 0; i < 300; ++i) raw += "> > quoted line number " + std::to_string(i) + " of an older reply\r\n";
  return raw + "\r\n---------- Forwarded message ---------\r\nFrom: X <x@y.example>\r\nSubject: q\r\n";
}

// Built on the first call and kept for the whole process, so generating the messages and reading
// the disk happen once.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = [] {
    std::vector<std::string> out = {newsletter(), office_attachments(), long_thread()};
    std::filesystem::path dir = std::filesystem::path(TORVELLE_TEST_DATA) / "mime";
    std::error_code ec;
    // With the error code passed, a directory that cannot be opened gives an empty range instead
    // of an exception, and the corpus is then the three generated messages alone.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".eml") continue;
      // Binary mode keeps the line endings of the message as they are stored.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out.push_back(ss.str());
    }
    return out;
  }();
  return messages;
}

void BM_ParseMessageMixed(benchmark::State& state) {
  // Fetched before the loop so that building the corpus stays out of the measured time.
  const auto& messages = corpus();
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.size();
  for (auto _ : state) {
    for (const auto& m : messages) benchmark::DoNotOptimize(torvelle::mime::parse_message(m));
  }
  // One iteration parses the whole corpus, so the reported time is per corpus while the item rate
  // is per message: 10 iterations over 3 messages count as 30 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseMessageMixed)->Unit(benchmark::kMillisecond);

void BM_ParseHeaderBlock(benchmark::State& state) {
  // The header-only fetch of synchronisation parses header blocks alone.
  const std::string block =
      "From: \"Nowak, Jan\" <jan@example.pl>\r\nTo: a@x.example, b@y.example\r\nSubject: =?UTF-8?B?WmHFvMOzxYLEhw==?=\r\n"
      "Date: Tue, 05 Mar 2024 14:30:00 +0100\r\nMessage-ID: <m1@example.pl>\r\nReferences: <a@x> <b@x>\r\n"
      "Content-Type: multipart/alternative; boundary=x\r\n";
  // The block ends after its last header line, with no blank line and no body, although its
  // Content-Type announces a multipart.
  for (auto _ : state) benchmark::DoNotOptimize(torvelle::mime::parse_message(block));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseHeaderBlock);

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = newsletter_html();
  for (auto _ : state) benchmark::DoNotOptimize(torvelle::mime::html_to_text(html));
  // The rate counts the bytes of HTML read, not those of the text produced.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText);

}  // namespace
