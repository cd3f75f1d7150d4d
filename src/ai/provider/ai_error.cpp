/*
 * Turns an AiError into one sentence for the user, in Polish or English, choosing the template by
 * the error kind alone. Only the fields that belong to that kind are read: the text, the HTTP
 * status or the daily limit. The retry_after value is not shown in any message, since it serves
 * the retry loop.
 */
#include "ai/provider/ai_error.h"

#include "i18n/i18n.h"

namespace torvelle::ai {

// The switch has no default, so a compiler with switch warnings on can point out a newly added
// kind that has no message yet.
std::string ai_error_text(const AiError& e) {
  using i18n::arg;
  switch (e.kind) {
    case AiErrorKind::NoKey:
      return i18n::tr("Brak klucza API: dodaj go w Ustawieniach, w sekcji Analiza AI.",
                      "No API key: add one in Settings, under AI Analysis.");
    case AiErrorKind::KeyRejected: {
      // The separator travels with the detail, so an empty provider message leaves no stray colon:
      // "bad key" gives "(401/403): bad key.", and no text gives "(401/403).".
      const std::string detail = e.text.empty() ? std::string() : ": " + e.text;
      return i18n::trf("Klucz API odrzucony (401/403){}. Sprawdź klucz w Ustawieniach.",
                       "API key rejected (401/403){}. Check the key in Settings.", {i18n::FmtArg(detail)});
    }
    case AiErrorKind::RateLimited:
      return i18n::tr("Przekroczono limit zapytań dostawcy (429). Spróbujemy ponownie później.",
                      "The provider's rate limit was exceeded (429). We'll try again later.");
    case AiErrorKind::Unavailable:
      return i18n::trf("Usługa dostawcy chwilowo niedostępna (błąd {code}). Spróbujemy ponownie później.",
                       "The provider's service is temporarily unavailable (error {code}). We'll try again later.",
                       {arg("code", static_cast<unsigned>(e.status))});
    case AiErrorKind::Network:
      // The template supplies the final full stop, so transport texts such as "timed out" are
      // written without one.
      return i18n::trf("Brak połączenia z dostawcą AI: {detail}.", "Can't connect to the AI provider: {detail}.",
                       {arg("detail", e.text)});
    case AiErrorKind::Refused:
      return i18n::tr("Model odmówił oceny tej wiadomości.", "The model declined to assess this message.");
    case AiErrorKind::Truncated:
      return i18n::tr("Odpowiedź modelu została ucięta (limit długości).",
                      "The model's response was cut off (length limit).");
    case AiErrorKind::InvalidResponse:
      return i18n::trf("Model zwrócił nieprawidłową odpowiedź: {detail}.",
                       "The model returned an invalid response: {detail}.", {arg("detail", e.text)});
    case AiErrorKind::DailyLimit:
      return i18n::trf(
          "Osiągnięto dzienny limit zapytań AI ({limit}). Zmień go w Ustawieniach albo poczekaj do jutra.",
          "The daily AI request limit ({limit}) has been reached. Change it in Settings or wait until tomorrow.",
          {arg("limit", static_cast<long long>(e.limit))});
    case AiErrorKind::Config:
      return e.text;
    case AiErrorKind::Provider:
      return i18n::trf("Błąd dostawcy AI: {detail}", "AI provider error: {detail}", {arg("detail", e.text)});
  }
  // Reached only when kind holds a number outside the enum.
  return e.text;
}

}  // namespace torvelle::ai
