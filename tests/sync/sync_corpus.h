// Messages of mixed MIME for the sync tests and the sync benchmark: plain text in
// quoted-printable Polish, HTML only, text with an HTML alternative, a PDF attachment, an
// alternative with an inline picture and an attachment, a list message in ISO-8859-2 and a
// calendar invitation. Deterministic by index; header-only so the benchmark can use it too.
#pragma once

#include <cstdint>
#include <string>

namespace torvelle::sync::corpus {

inline constexpr int kKinds = 7;

inline std::string base64_block(std::size_t bytes, std::uint32_t seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t x = seed * 2654435761u + 1;
  const std::size_t chars = (bytes + 2) / 3 * 4;
  for (std::size_t i = 0; i < chars; ++i) {
    x = x * 1103515245u + 12345u;
    out += kAlphabet[(x >> 16) % 64];
    if (i % 76 == 75) out += "\r\n";
  }
  return out + "\r\n";
}

// The subject of message `n`; also its marker in tests.
inline std::string subject(int n) { return "Zamówienie nr " + std::to_string(n); }

// How the Date headers run: fifty minutes of 2024-01-01 over and over, so that many messages share
// a date (the tests of paging across equal dates), or a second apart from 10:10 of that day on in
// the order of `n`, as mail arrives in a mailbox (the benchmarks: every index keyed by date then
// grows at its end, as it does for real mail). January holds 2.6 million of them.
enum class Dates { Repeating, InOrder };

inline std::string date_header(int n, Dates dates) {
  if (dates == Dates::Repeating) return "Mon, 1 Jan 2024 10:" + std::to_string(10 + n % 50) + ":00 +0100";
  static constexpr const char* kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  const long long at = 10 * 3600 + 10 * 60 + static_cast<long long>(n) % (31LL * 86400 - 36600);
  const long long day = at / 86400;
  auto two = [](long long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return std::string(kWeekdays[day % 7]) + ", " + std::to_string(day + 1) + " Jan 2024 " + two(at / 3600 % 24) + ":" +
         two(at / 60 % 60) + ":" + two(at % 60) + " +0100";
}

inline std::string message(int n, const std::string& to = "tester@example.com", Dates dates = Dates::Repeating) {
  const std::string id = "<corpus-" + std::to_string(n) + "@example.org>";
  std::string h = "From: \"Klient " + std::to_string(n % 17) + "\" <klient" + std::to_string(n % 17) +
                  "@example.org>\r\nTo: " + to + "\r\nSubject: =?UTF-8?Q?Zam=C3=B3wienie_nr_" + std::to_string(n) +
                  "?=\r\nDate: " + date_header(n, dates) + "\r\nMessage-ID: " + id + "\r\nMIME-Version: 1.0\r\n";
  const std::string text =
      "Dzień dobry,\r\nproszę o ofertę na " + std::to_string(n) + " sztuk łóżek.\r\nPozdrawiam\r\n";
  switch (n % kKinds) {
    case 0:
      return h +
             "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
             "Dzie=C5=84 dobry,\r\nprosz=C4=99 o ofert=C4=99 na " +
             std::to_string(n) + " sztuk =C5=82=C3=B3=C5=BCek.\r\nPozdrawiam\r\n";
    case 1:
      return h +
             "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Dzień dobry,</p><p>proszę o ofertę na <b>" +
             std::to_string(n) + "</b> sztuk łóżek.</p></body></html>\r\n";
    case 2:
      return h +
             "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
             text + "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + text + "</p>\r\n--alt--\r\n";
    case 3:
      return h +
             "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
             text + "--mix\r\nContent-Type: application/pdf; name=\"faktura-" + std::to_string(n) +
             ".pdf\"\r\nContent-Disposition: attachment; filename=\"faktura-" + std::to_string(n) +
             ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_block(12000, static_cast<std::uint32_t>(n)) + "--mix--\r\n";
    case 4:
      return h +
             "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\n"
             "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n"
             "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
             text + "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + text +
             "</p><img src=\"cid:logo@x\">\r\n--alt--\r\n--rel\r\nContent-Type: image/png\r\n"
             "Content-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_block(900, static_cast<std::uint32_t>(n) + 7) +
             "--rel--\r\n--out\r\nContent-Type: text/csv; name=\"lista.csv\"\r\n"
             "Content-Disposition: attachment; filename=\"lista.csv\"\r\n\r\nsztuki;cena\r\n" +
             std::to_string(n) + ";100\r\n--out--\r\n";
    case 5:
      return h + "List-Id: <oferty.example.org>\r\nList-Unsubscribe: <https://example.org/u?" + std::to_string(n) +
             ">\r\nContent-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
             "Nowo\xb6\x63i w ofercie nr " +
             std::to_string(n) + "\r\n";
    default:
      return h +
             "Content-Type: multipart/mixed; boundary=\"inv\"\r\n\r\n--inv\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n\r\nZaproszenie na spotkanie.\r\n--inv\r\n"
             "Content-Type: text/calendar; method=REQUEST; charset=utf-8\r\n\r\nBEGIN:VCALENDAR\r\n"
             "METHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:ev-" +
             std::to_string(n) +
             "@example.org\r\nDTSTART:20240105T100000Z\r\nSUMMARY:Spotkanie\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
             "--inv--\r\n";
  }
}

}  // namespace torvelle::sync::corpus
