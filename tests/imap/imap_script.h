// Helpers for the folder, fetch, move and append tests: a scripted server that answers each
// command through a function, the commands a server received (tags and LOGIN left out), and IMAP
// response text read into values without a connection.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_response.h"
#include "imap_test_util.h"

namespace torvelle::test {

// Called for every command line after LOGIN with its tag and the rest of the line; it sends the
// answer on `conn` (and reads a literal itself when it asks for one).
using Responder = std::function<void(FakeConn& conn, const std::string& tag, const std::string& command)>;

inline FakeImapServer::Script respond(Responder responder) {
  return after_login([responder = std::move(responder)](FakeConn& c) {
    while (auto line = c.read_line()) {
      std::size_t sp = line->find(' ');
      if (sp == std::string::npos) continue;
      responder(c, line->substr(0, sp), line->substr(sp + 1));
    }
  });
}

// A responder that answers every command with OK.
inline Responder ok_to_all() {
  return [](FakeConn& c, const std::string& tag, const std::string&) { c.send(tag + " OK done\r\n"); };
}

// The command lines received after LOGIN, without their tags.
inline std::vector<std::string> commands(const FakeImapServer& server) {
  std::vector<std::string> out;
  auto lines = server.lines();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::size_t sp = lines[i].find(' ');
    out.push_back(sp == std::string::npos ? lines[i] : lines[i].substr(sp + 1));
  }
  return out;
}

inline imap::ImapSession connect_fake(const FakeImapServer& server) {
  auto s = imap::imap_connect(fake_settings(server.port()), "pw", 7);
  EXPECT_TRUE(s.ok()) << error_display(s.error());
  return std::move(s).value();
}

// A stream that serves fixed bytes, for reading response text into values.
class BytesStream final : public imap::ImapStream {
 public:
  explicit BytesStream(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> read_some(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    return take;
  }
  Status write_all(std::string_view) override { return {}; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

// One response read from its wire text (CR LF added at the end).
inline imap::ImapResponse response_of(const std::string& text) {
  BytesStream stream(text + "\r\n");
  imap::ImapReader reader(stream);
  auto r = reader.read_response();
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : imap::ImapResponse{};
}

}  // namespace torvelle::test
