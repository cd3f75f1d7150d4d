// ImapValue, ImapResponse, ImapReader: one server response at a time, read from an ImapStream.
// The reader splits the stream into responses (tagged completions, untagged data and status
// lines, continuation requests) and tokenises their data into atoms, quoted strings, literals,
// parenthesised lists and NIL. A literal ({n}, {n+} or ~{n}) is read by its announced size
// straight into one buffer of exactly that size, which the caller may move out of the value, so
// a large FETCH answer is never copied twice and never regrown. One response (its lines and its
// literals together) may not exceed the reader's cap, 512 MiB unless told otherwise: a larger
// one fails with "incoming data too large" before its literal is allocated.
// A reader belongs to one session and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_stream.h"
#include "lib/error.h"

namespace torvelle::imap {

inline constexpr std::size_t kImapMaxResponse = std::size_t{512} * 1024 * 1024;

struct ImapValue {
  enum class Kind : std::uint8_t { Atom, Quoted, Literal, List, Nil };

  Kind kind = Kind::Atom;
  // Atom text as sent (section brackets included: "BODY[HEADER.FIELDS (FROM)]<0>"), the
  // unescaped content of a quoted string, or the bytes of a literal.
  std::string text;
  std::vector<ImapValue> list;  // List only

  bool is_list() const { return kind == Kind::List; }
  bool is_nil() const { return kind == Kind::Nil; }
  bool is_string() const { return kind == Kind::Quoted || kind == Kind::Literal; }
  // An atom, quoted string or literal (what IMAP calls an astring).
  bool is_text() const { return kind == Kind::Atom || is_string(); }
  // An atom equal to `word`, ignoring ASCII letter case.
  bool is_atom(std::string_view word) const;
  // A number atom (digits only, no sign).
  std::optional<std::uint32_t> as_u32() const;
  std::optional<std::uint64_t> as_u64() const;
};

enum class ImapResponseType : std::uint8_t { Tagged, Untagged, Continuation };
enum class ImapStatus : std::uint8_t { None, Ok, No, Bad, Bye, Preauth };

struct ImapResponse {
  ImapResponseType type = ImapResponseType::Untagged;
  std::string tag;                     // Tagged only
  ImapStatus status = ImapStatus::None;  // Tagged always; untagged OK, NO, BAD, BYE, PREAUTH
  // Status and continuation responses: the text after the status word exactly as sent, response
  // code brackets included ("[AUTHENTICATIONFAILED] Authentication failed.").
  std::string text;
  std::vector<ImapValue> code;  // the response code's items: {UIDVALIDITY, 3}; empty without one
  // Untagged data responses: every item after "*": {CAPABILITY, IMAP4rev1, ...},
  // {5, FETCH, (UID 9 ...)}, {LIST, (\HasNoChildren), "/", INBOX}.
  std::vector<ImapValue> data;
  std::size_t bytes = 0;  // size on the wire, literals included

  bool is_tagged() const { return type == ImapResponseType::Tagged; }
  bool is_continuation() const { return type == ImapResponseType::Continuation; }
  // The data keyword: "CAPABILITY", "LIST", or "FETCH"/"EXISTS" after a message number.
  std::string_view keyword() const;
  // The message number of "* 5 FETCH", "* 3 EXPUNGE".
  std::optional<std::uint32_t> number() const;
  // The response code's name ("UIDVALIDITY"), empty without a code.
  std::string_view code_name() const;
};

class ImapReader {
 public:
  explicit ImapReader(ImapStream& stream, std::size_t max_response = kImapMaxResponse);
  ImapReader(const ImapReader&) = delete;
  ImapReader& operator=(const ImapReader&) = delete;

  // The next response. Errors: the stream's own (Io, Tls); Imap ConnectionLost when the server
  // closes the stream; Imap Parse for data that is no IMAP response, or "incoming data too
  // large". After an error the stream's framing is lost and the reader must not be used again.
  Result<ImapResponse> read_response();

  // Bytes already received but not yet read as responses.
  std::size_t buffered() const { return end_ - pos_; }
  void set_stream(ImapStream& stream) { stream_ = &stream; }

 private:
  Status fill();
  Status read_line();
  Status read_literal(std::string& out, std::size_t n);
  Status parse_data(ImapResponse& r, std::size_t pos);
  Status parse_status(ImapResponse& r, std::string_view rest);

  ImapStream* stream_;
  std::size_t max_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t total_ = 0;  // bytes of the response being read
  std::string line_;       // the current line, without its line end
};

}  // namespace torvelle::imap
