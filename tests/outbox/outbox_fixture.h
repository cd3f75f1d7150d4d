// A profile database with one account on a real Dovecot and a real SMTP server, the password in
// an in-memory credential store, and an App whose Store and Profiles the outbox uses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/events.h"
#include "outbox/send.h"
#include "platform/credential_store.h"
#include "profiles/profiles.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace torvelle::outbox::test {

class CountingSink : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(m);
    events.emplace_back(event);
  }
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  std::size_t count(std::string_view e) {
    std::lock_guard lock(m);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), std::string(e)));
  }
  std::mutex m;
  std::vector<std::string> events;
};

class OutboxFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs one statement under the lock.
  void exec(const std::string& sql);
  std::int64_t int_of(const std::string& sql);
  std::string text_of(const std::string& sql);
  void exec_undo(const std::string& seconds) {
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('compose.undo_seconds', '" + seconds + "')");
  }
  // The customer's message in INBOX (uid 1, local id 10, ticket 5 'open').
  void add_original();

  PasswordLookup passwords() const {
    return [](std::int64_t) -> Result<std::string> { return std::string("tester-pass"); };
  }
  std::filesystem::path root() const { return outbox_files_root(*app.profiles); }
  SendInput reply_input() const;

  virtual ::torvelle::test::SmtpOptions smtp_options() const { return {}; }
  virtual bool with_sent_folder() const { return true; }

  ::torvelle::test::TempDir dir{"torvelle-outbox"};
  std::unique_ptr<::torvelle::test::DovecotServer> dovecot;
  std::unique_ptr<::torvelle::test::SmtpServer> smtp;
  App app;
  CountingSink sink;
  std::unique_ptr<platform::CredentialStore> previous_secrets;
};

}  // namespace torvelle::outbox::test
