/*
 * Packs failures of different origins into one value type and turns them back into text. The
 * factories share the code and detail slots, so what a slot means depends on the kind: a result
 * code or an enum value in one, a server text or an I/O kind name in the other. Display text looks
 * its label up at each call and so follows the UI language, while the debug form uses fixed
 * English names.
 */
#include "lib/error.h"

#include <cerrno>
#include <cstring>

#include "i18n/i18n.h"

namespace torvelle {

AppError AppError::db(int code, std::string message) {
  return AppError(ErrorKind::Db, code, std::move(message), {});
}
// The enum travels in the shared code slot, and imap_kind() casts it back without looking at
// kind(). Check kind() first: an Io error holds code 0, which would read as ImapErrorKind::Io.
AppError AppError::imap(ImapErrorKind kind, std::string text, std::string detail) {
  return AppError(ErrorKind::Imap, static_cast<int>(kind), std::move(text), std::move(detail));
}
AppError AppError::io(std::string io_kind, std::string text) {
  return AppError(ErrorKind::Io, 0, std::move(text), std::move(io_kind));
}
AppError AppError::io_errno(int err, std::string_view context) {
  // Copied into a string at once, since a later strerror call may overwrite the buffer behind the
  // pointer.
  std::string text = std::strerror(err);
  if (!context.empty()) text = std::string(context) + ": " + text;
  // A GNU extension that gives names such as "ENOENT", and null for a number it does not know.
  const char* name = strerrorname_np(err);
  return io(name ? name : "Other", std::move(text));
}
AppError AppError::tls(std::string text) { return AppError(ErrorKind::Tls, 0, std::move(text), "Other"); }
AppError AppError::keyring(KeyringErrorKind kind, std::string text) {
  return AppError(ErrorKind::Keyring, static_cast<int>(kind), std::move(text), {});
}
AppError AppError::msg(std::string text) { return AppError(ErrorKind::Msg, 0, std::move(text), {}); }

std::string error_kind_label(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Db: return i18n::tr("baza danych", "database");
    case ErrorKind::Imap: return i18n::tr("serwer poczty", "mail server");
    case ErrorKind::Io: return i18n::tr("połączenie", "connection");
    case ErrorKind::Tls: return i18n::tr("szyfrowanie połączenia", "secure connection");
    case ErrorKind::Keyring: return i18n::tr("pęk kluczy", "keychain");
    case ErrorKind::Msg: return {};
  }
  // Reached only by a value outside the enum; without a default label, compilers can warn when a
  // new kind lacks a case.
  return {};
}

std::string error_display(const AppError& e) {
  // Msg has an empty label, so joining it like the others would yield a leading ": ".
  if (e.kind() == ErrorKind::Msg) return e.text();
  return error_kind_label(e.kind()) + ": " + e.text();
}

namespace {

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  // Unsigned, because the bytes of non-ASCII UTF-8 text would be negative as signed char and fall
  // into the control-character branch below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

const char* imap_kind_name(ImapErrorKind k) {
  switch (k) {
    case ImapErrorKind::Io: return "Io";
    case ImapErrorKind::No: return "No";
    case ImapErrorKind::Bad: return "Bad";
    case ImapErrorKind::ConnectionLost: return "ConnectionLost";
    case ImapErrorKind::Parse: return "Parse";
    case ImapErrorKind::Validate: return "Validate";
    case ImapErrorKind::Append: return "Append";
  }
  return "Other";
}

const char* keyring_kind_name(KeyringErrorKind k) {
  switch (k) {
    case KeyringErrorKind::NoEntry: return "NoEntry";
    // The printed name differs from the enumerator here, so it cannot be derived from it.
    case KeyringErrorKind::Platform: return "PlatformFailure";
    case KeyringErrorKind::BadEncoding: return "BadEncoding";
    case KeyringErrorKind::Other: return "Other";
  }
  return "Other";
}

}  // namespace

std::string error_debug(const AppError& e, bool pretty) {
  std::string name;
  std::string inner;
  switch (e.kind()) {
    case ErrorKind::Db:
      name = "Db";
      inner = "SqliteFailure { code: " + std::to_string(e.db_code()) + ", message: " + debug_quoted(e.text()) + " }";
      break;
    case ErrorKind::Imap:
      name = "Imap";
      // The server's own completion text wins; the general text stands in when no detail was
      // given.
      inner = std::string(imap_kind_name(e.imap_kind())) + "(" + debug_quoted(e.detail().empty() ? e.text() : e.detail()) + ")";
      break;
    case ErrorKind::Io:
      name = "Io";
      inner = "Custom { kind: " + e.detail() + ", error: " + debug_quoted(e.text()) + " }";
      break;
    case ErrorKind::Tls:
      name = "Tls";
      inner = "Custom { kind: " + e.detail() + ", error: " + debug_quoted(e.text()) + " }";
      break;
    case ErrorKind::Keyring:
      name = "Keyring";
      inner = std::string(keyring_kind_name(e.keyring_kind())) + "(" + debug_quoted(e.text()) + ")";
      break;
    case ErrorKind::Msg:
      name = "Msg";
      inner = debug_quoted(e.text());
      break;
  }
  // Only the outer wrapper is spread over lines: Msg with text "x" becomes Msg(, then an indented
  // "x", and a closing parenthesis.
  if (pretty) return name + "(\n    " + inner + ",\n)";
  return name + "(" + inner + ")";
}

AppError msg_error(std::string_view pl, std::string_view en) { return AppError::msg(i18n::tr(pl, en)); }

}  // namespace torvelle
