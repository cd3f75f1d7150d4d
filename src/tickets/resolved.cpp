/*
 * Decides from fixed phrase lists whether a customer's message earns the hint, and words the
 * reason for it. The text is first cut down to what the customer wrote, then refused on length or
 * a question, then folded once and matched against the lists in a fixed order. Phrases that speak
 * against a resolution are tried before those that confirm one, because a confirming phrase can be
 * part of its own negation: "not resolved" contains "resolved".
 */
#include "tickets/resolved.h"

#include <vector>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "inspection/mood/quoted_original.h"

namespace torvelle::tickets {

namespace {

// One hit here ends the classification without a hint. Entries such as "ale " and "but " carry a
// trailing space so that they match a whole word: "but " is not found in "button".
constexpr std::string_view kNegative[] = {
    "nie dziala",
    "nie pomoglo",
    "nie rozwiaz",
    "nie udalo",
    "nie zostal",
    "nie jest",
    "nadal",
    "wciaz",
    "dalej nie",
    "jeszcze nie",
    "niestety",
    "ale ",
    "jednak",
    "problem jest",
    "blad",
    "nie moge",
    "not work",
    "not fixed",
    "not solved",
    "not resolved",
    "doesn't",
    "does not",
    "didn't",
    "did not",
    "isn't",
    "still",
    "unfortunately",
    "but ",
    "however",
    "error",
    "can't",
    "cannot",
    "funktioniert nicht",
    "funktioniert noch nicht",
    "nicht geholfen",
    "nicht gelost",
    "nicht behoben",
    "klappt nicht",
    "immer noch",
    "leider",
    "noch nicht",
    "aber ",
    "jedoch",
    "fehler",
    "kann nicht",
};
static_assert(std::size(kNegative) == 45);

constexpr std::string_view kPromise[] = {
    "sprawdz",  "przetestuj",   "dam znac", "odezwe sie", "zobacze",   "sprobuje",   "will check",    "will test",
    "will try", "let you know", "get back", "ich prufe",  "ich teste", "melde mich", "gebe bescheid", "probiere",
};
static_assert(std::size(kPromise) == 16);

constexpr std::string_view kConfirm[] = {
    "dziala",
    "rozwiazan",
    "rozwiazal",
    "pomoglo",
    "udalo sie",
    "zalatwion",
    "mozna zamknac",
    "mozecie zamknac",
    "do zamkniecia",
    "wszystko gra",
    "wszystko ok",
    "wszystko w porzadku",
    "problem zniknal",
    "smiga",
    "naprawion",
    "works",
    "working now",
    "is working",
    "resolved",
    "solved",
    "fixed",
    "sorted",
    "that did it",
    "that did the trick",
    "all good",
    "you can close",
    "can be closed",
    "problem is gone",
    "issue is gone",
    "funktioniert",
    "klappt",
    "gelost",
    "behoben",
    "erledigt",
    "alles gut",
    "alles ok",
    "alles in ordnung",
    "kann geschlossen",
    "hat geholfen",
    "problem ist weg",
};
static_assert(std::size(kConfirm) == 40);

constexpr std::string_view kThanks[] = {"dziekuj", "dzieki", "dziekowal", "thank",
                                        "thanks",  "thx",    "danke",     "vielen dank"};

bool any_phrase(std::string_view text, std::span<const std::string_view> phrases) {
  for (auto p : phrases)
    if (phrase_at_word_start(text, p)) return true;
  return false;
}

std::string own_words(std::string_view text) {
  const std::string unquoted = mood::quoted_original_start(text);
  std::string kept;
  std::string_view rest = unquoted;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimming lets a "-- " line with its trailing space count as well; this line and everything
    // below it are dropped.
    if (unicode::trim(line) == "--") break;
    if (!kept.empty()) kept.push_back('\n');
    kept.append(line);
  }
  return std::string(unicode::trim(kept));
}

}  // namespace

bool phrase_at_word_start(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return false;
  // A hit inside a word does not end the search: in "unsolved, now solved" the "solved" at 2
  // follows "n" and is passed over, the one at 14 follows a space and counts.
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    if (at == 0) return true;
    // The character before: step back over UTF-8 continuation bytes.
    std::size_t begin = at - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t p = begin;
    const char32_t before = unicode::next_char(text, p);
    if (!unicode::is_alphanumeric(before)) return true;
  }
  return false;
}

std::optional<std::string> classify_resolved(std::string_view text) {
  const std::string own = own_words(text);
  const auto words = unicode::white_space_words(own);
  // No words are left when the message was only a quote or a signature. 60 words still pass, 61 do
  // not.
  if (words.empty() || words.size() > 60) return std::nullopt;
  for (auto w : words) {
    std::string_view bare = w;
    while (!bare.empty() && (bare.front() == '(' || bare.front() == '<' || bare.front() == '[')) bare.remove_prefix(1);
    // A "?" in a link's query string is not a question, so links are skipped, also behind an
    // opening bracket.
    if (bare.starts_with("http://") || bare.starts_with("https://") || bare.starts_with("www.")) continue;
    if (w.find('?') != std::string_view::npos) return std::nullopt;
  }
  // The text was trimmed, so the added space lets "but " match even as the last word.
  const std::string folded = unicode::fold_diacritics(own) + " ";
  if (any_phrase(folded, kNegative)) return std::nullopt;
  if (any_phrase(folded, kPromise)) return std::nullopt;
  // Tested before the thanks, so "thanks, it works" gives the confirming reason at any accepted
  // length, while "it still works" was already refused because of "still".
  if (any_phrase(folded, kConfirm))
    return i18n::tr("Klient potwierdza, że działa albo że sprawa jest załatwiona.",
                    "The customer confirms it works or the issue is resolved.");
  if (words.size() <= 10 && any_phrase(folded, kThanks))
    return i18n::tr("Krótkie podziękowanie klienta, bez nowych pytań.",
                    "A short thank-you from the customer with no new questions.");
  return std::nullopt;
}

}  // namespace torvelle::tickets
