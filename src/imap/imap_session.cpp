// The protocol client, the command primitives, capabilities, UID sets and logout.
#include "imap/imap_session.h"

#include <algorithm>
#include <charconv>

namespace torvelle::imap {
namespace {

AppError as_imap_error(AppError e) {
  if (e.kind() == ErrorKind::Io || e.kind() == ErrorKind::Tls) return AppError::imap(ImapErrorKind::Io, e.text());
  return e;
}

AppError unusable() {
  return AppError::imap(ImapErrorKind::ConnectionLost, "the connection to the server is no longer usable");
}

}  // namespace

// ---- client ----

ImapClient::ImapClient(std::unique_ptr<ImapStream> stream, std::size_t max_response)
    : stream_(std::move(stream)), reader_(*stream_, max_response) {}

ImapClient::~ImapClient() = default;

std::string ImapClient::next_tag() {
  ++tag_counter_;
  char buf[8];
  unsigned n = tag_counter_ % 10000;
  buf[0] = 'A';
  for (int i = 4; i >= 1; --i) {
    buf[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return std::string(buf, 5);
}

Status ImapClient::write(std::string_view bytes) {
  if (broken_ || !stream_) return unusable();
  auto w = stream_->write_all(bytes);
  if (!w) {
    broken_ = true;
    return as_imap_error(std::move(w).error());
  }
  return {};
}

Result<ImapResponse> ImapClient::read_response() {
  if (broken_ || !stream_) return unusable();
  auto r = reader_.read_response();
  if (!r) {
    broken_ = true;
    return as_imap_error(std::move(r).error());
  }
  return r;
}

std::unique_ptr<ImapStream> ImapClient::release_stream() {
  broken_ = true;
  return std::move(stream_);
}

void ImapClient::set_deadline(const runtime::Deadline& deadline) {
  if (stream_) stream_->set_deadline(deadline);
}

ImapSession::ImapSession(std::unique_ptr<ImapClient> client, std::int64_t account_id)
    : client_(std::move(client)), account_id_(account_id), registration_(diag::diag_session_opened(account_id)) {}

// ---- commands ----

Result<std::string> imap_run_command(ImapClient& client, std::string_view command) {
  std::string tag = client.next_tag();
  std::string line;
  line.reserve(tag.size() + command.size() + 3);
  line += tag;
  line += ' ';
  line += command;
  line += "\r\n";
  TV_TRY(client.write(line));
  return tag;
}

Result<std::string> imap_run_command(ImapSession& session, std::string_view command) {
  return imap_run_command(session.client(), command);
}

Result<ImapResponse> imap_read_completion(ImapClient& client, std::string_view tag, const ImapUntaggedHandler& on_untagged,
                                          bool until_continuation) {
  for (;;) {
    ImapResponse r = TV_TRY(client.read_response());
    switch (r.type) {
      case ImapResponseType::Tagged:
        if (r.tag != tag)
          return AppError::imap(ImapErrorKind::Parse, "unexpected data from the server: completion of another command");
        return r;
      case ImapResponseType::Continuation:
        if (until_continuation) return r;
        return AppError::imap(ImapErrorKind::Parse, "unexpected data from the server: continuation request");
      case ImapResponseType::Untagged:
        if (!on_untagged || !on_untagged(r)) client.unsolicited().push_back(std::move(r));
        break;
    }
  }
}

Result<ImapResponse> imap_read_completion(ImapSession& session, std::string_view tag,
                                          const ImapUntaggedHandler& on_untagged, bool until_continuation) {
  return imap_read_completion(session.client(), tag, on_untagged, until_continuation);
}

Status imap_completion_ok(const ImapResponse& completion) {
  std::string text = completion.text;
  switch (completion.status) {
    case ImapStatus::Ok: return {};
    case ImapStatus::No:
      if (text.empty()) text = "NO";
      return AppError::imap(ImapErrorKind::No, text, text);
    case ImapStatus::Bad:
      if (text.empty()) text = "BAD";
      return AppError::imap(ImapErrorKind::Bad, text, text);
    default:
      return AppError::imap(ImapErrorKind::Parse, "unexpected completion from the server: " + text);
  }
}

Result<ImapResponse> imap_command(ImapSession& session, std::string_view command, const ImapUntaggedHandler& on_untagged) {
  std::string tag = TV_TRY(imap_run_command(session, command));
  ImapResponse done = TV_TRY(imap_read_completion(session, tag, on_untagged));
  TV_TRY(imap_completion_ok(done));
  return done;
}

Result<std::string> imap_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\r' || c == '\n')
      return AppError::imap(ImapErrorKind::Validate, "a quoted string cannot contain a line break");
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// ---- capabilities ----

Result<std::vector<std::string>> imap_capability_atoms(ImapClient& client) {
  std::vector<std::string> atoms;
  std::string tag = TV_TRY(imap_run_command(client, "CAPABILITY"));
  ImapResponse done = TV_TRY(imap_read_completion(client, tag, [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty() || !r.data.front().is_atom("CAPABILITY")) return false;
    for (std::size_t i = 1; i < r.data.size(); ++i)
      if (r.data[i].is_text()) atoms.push_back(std::move(r.data[i].text));
    return true;
  }));
  TV_TRY(imap_completion_ok(done));
  return atoms;
}

Result<ImapCapabilities> imap_capabilities(ImapSession& session) {
  std::vector<std::string> atoms = TV_TRY(imap_capability_atoms(session.client()));
  auto has = [&](std::string_view a) { return std::find(atoms.begin(), atoms.end(), a) != atoms.end(); };
  ImapCapabilities caps;
  caps.move = has("MOVE");
  caps.uidplus = has("UIDPLUS");
  caps.quota = has("QUOTA");
  caps.condstore = has("CONDSTORE") || has("QRESYNC");
  return caps;
}

// ---- UID sets ----

std::string imap_uid_set(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  out.reserve(uids.size() * 4);
  char buf[16];
  auto put = [&](std::uint32_t v) {
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  };
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!out.empty()) out += ',';
    put(uids[i]);
    if (j > i) {
      out += ':';
      put(uids[j]);
    }
    i = j + 1;
  }
  return out;
}

// ---- logout ----

Status imap_logout(ImapSession& session) {
  std::string tag = TV_TRY(imap_run_command(session, "LOGOUT"));
  ImapResponse done = TV_TRY(imap_read_completion(session, tag, [](ImapResponse& r) { return r.status == ImapStatus::Bye; }));
  return imap_completion_ok(done);
}

}  // namespace torvelle::imap
