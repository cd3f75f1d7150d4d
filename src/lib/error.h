// AppError and Result<T>: how every fallible operation of the core reports failure.
// An AppError is either a failure of an outside facility (database, IMAP server, I/O, the secure
// channel, the credential store), shown with a kind label in the UI language current at display
// time, or a finished user-facing text (Msg), fixed in the language current when it was made.
// Values only: no exception crosses a module boundary. Immutable after construction, so any
// thread may read one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace torvelle {

enum class ErrorKind : std::uint8_t { Db, Imap, Io, Tls, Keyring, Msg };

// What the IMAP layer saw; callers tell a NO completion apart and read its text (throttling).
enum class ImapErrorKind : std::uint8_t {
  Io,              // the session's socket failed
  No,              // tagged NO completion; detail() is the server's text
  Bad,             // tagged BAD completion; detail() is the server's text
  ConnectionLost,  // the server closed the connection
  Parse,           // an answer we could not read
  Validate,        // an argument refused before sending (CR or LF in a quoted string)
  Append,          // APPEND failed
};

// The credential store keeps "no entry" apart from real failures.
enum class KeyringErrorKind : std::uint8_t { NoEntry, Platform, BadEncoding, Other };

class AppError {
 public:
  // SQLite failures keep the (extended) result code; kNoRow marks "exactly one row expected".
  static constexpr int kNoRow = -1;
  static constexpr int kWrongType = -2;

  static AppError db(int code, std::string message);
  static AppError imap(ImapErrorKind kind, std::string text, std::string detail = {});
  // `io_kind` names the OS failure ("TimedOut", "ConnectionRefused", or an errno name).
  static AppError io(std::string io_kind, std::string text);
  static AppError io_errno(int err, std::string_view context = {});
  static AppError tls(std::string text);
  static AppError keyring(KeyringErrorKind kind, std::string text);
  static AppError msg(std::string text);

  ErrorKind kind() const { return kind_; }
  // The wrapped error's own text (for Msg, the whole message).
  const std::string& text() const { return text_; }
  // Extra payload: the server's completion text for Imap, the Io kind name for Io/Tls.
  const std::string& detail() const { return detail_; }
  int db_code() const { return kind_ == ErrorKind::Db ? code_ : 0; }
  ImapErrorKind imap_kind() const { return static_cast<ImapErrorKind>(code_); }
  KeyringErrorKind keyring_kind() const { return static_cast<KeyringErrorKind>(code_); }
  bool is_keyring_no_entry() const {
    return kind_ == ErrorKind::Keyring && keyring_kind() == KeyringErrorKind::NoEntry;
  }
  bool is_imap_no() const { return kind_ == ErrorKind::Imap && imap_kind() == ImapErrorKind::No; }

 private:
  AppError(ErrorKind kind, int code, std::string text, std::string detail)
      : kind_(kind), code_(code), text_(std::move(text)), detail_(std::move(detail)) {}

  ErrorKind kind_;
  int code_ = 0;
  std::string text_;
  std::string detail_;
};

// The kind label in the current UI language ("" for Msg).
std::string error_kind_label(ErrorKind kind);
// The user-facing form: "<label>: <text>", or the text alone for Msg.
std::string error_display(const AppError& e);
// Debug form: Db(...), Imap(...), Msg("...") ...; `pretty` puts the inner value on its own lines.
std::string error_debug(const AppError& e, bool pretty = false);

// A Msg error from a Polish/English pair, chosen (and translated to German) now.
AppError msg_error(std::string_view pl, std::string_view en);

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {}
  const AppError& error() const& { return error_; }
  AppError&& error() && { return std::move(error_); }

 private:
  AppError error_ = AppError::msg({});
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace torvelle

// Unwraps a Result inside a function that itself returns a Result: on failure the error is
// returned to the caller, otherwise the expression yields the value (GNU statement expression).
#define TV_TRY(expr)                                  \
  ({                                                  \
    auto tv_try_result_ = (expr);                     \
    if (!tv_try_result_.ok())                         \
      return std::move(tv_try_result_).error();       \
    std::move(tv_try_result_).value();                \
  })
