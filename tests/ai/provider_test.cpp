// The provider object, the shared reading of answers and failures, and both wire formats against
// the stand-in servers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ai/provider/provider.h"
#include "ai_test_util.h"
#include "i18n/i18n.h"
#include "support/ai_standin.h"
#include "support/test_certs.h"

namespace torvelle::ai {
namespace {

using ::torvelle::test::AiStandIn;
using ::torvelle::test::AiStandInKind;
using ::torvelle::test::AiScriptedReply;

class English : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override {
    i18n::set_ui_language(i18n::kPolish);
    ai_http_timeout_set(kAiRequestTimeout);
    response_format_memory_clear();
  }
};

using ProviderBuild = English;

TEST_F(ProviderBuild, Cases) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    const char* url;
    const char* model;
    std::optional<const char*> key;
    std::optional<AiErrorKind> fails;
    const char* stored_url;
  } cases[] = {
      {"blank model", 0, "https://a", " ", "k", AiErrorKind::Config, ""},
      {"anthropic without key", 0, "https://a", "m", std::nullopt, AiErrorKind::NoKey, ""},
      {"anthropic empty key", 0, "https://a", "m", "", AiErrorKind::NoKey, ""},
      {"openai empty key", 1, "http://localhost:1234/v1", "m", "", std::nullopt, "http://localhost:1234/v1"},
      {"slash then blank", 0, "https://a.example/ ", "m", "k", std::nullopt, "https://a.example"},
      {"three slashes", 0, " https://a.example/// ", "m", "k", std::nullopt, "https://a.example"},
      {"key over http to another host", 1, "http://models.example/v1", "m", "k", AiErrorKind::Config, ""},
      {"key over http, anthropic", 0, "HTTP://10.0.0.2:8080", "m", "k", AiErrorKind::Config, ""},
      {"key over a scheme-less url", 0, "models.example", "m", "k", AiErrorKind::Config, ""},
      {"localhost trick in userinfo", 1, "http://localhost@models.example/v1", "m", "k", AiErrorKind::Config, ""},
      {"localhost prefix trick", 1, "http://localhost.models.example/v1", "m", "k", AiErrorKind::Config, ""},
      {"key over http to localhost", 1, "http://LocalHost:11434/v1", "m", "k", std::nullopt, "http://LocalHost:11434/v1"},
      {"key over http to 127.0.0.1", 0, "http://127.0.0.1:9", "m", "k", std::nullopt, "http://127.0.0.1:9"},
      {"key over http to [::1]", 1, "http://[::1]:8080/v1", "m", "k", std::nullopt, "http://[::1]:8080/v1"},
      {"keyless http to any host", 1, "http://models.example/v1", "m", std::nullopt, std::nullopt,
       "http://models.example/v1"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> key;
    if (c.key) key = *c.key;
    auto p = ai_provider_build(c.kind, c.url, c.model, key);
    if (c.fails) {
      ASSERT_FALSE(p.ok()) << c.name;
      EXPECT_EQ(p.error().kind, *c.fails) << c.name;
    } else {
      ASSERT_TRUE(p.ok()) << c.name << ": " << ai_error_text(p.error());
      EXPECT_EQ(p->base_url(), c.stored_url) << c.name;
    }
  }
  auto blanks = ai_provider_build(0, "https://a", "  claude  ", std::string_view("k"));
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(blanks->model(), "  claude  ");
  EXPECT_FALSE(ai_provider_build(1, "http://x", "m", std::string_view(""))->key().has_value());
  auto http = ai_provider_build(1, "http://models.example/v1", "m", std::string_view("k"));
  EXPECT_EQ(ai_error_text(http.error()), "The API key is sent only over https (http only for localhost).");
}

TEST(RetryAfter, Parse) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"12", 12},
      {" +7 ", 7},
      {"\t3\t", 3},
      {"0", 0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1\x01", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_parse(c.value), c.seconds) << c.value;
}

using ErrorBody = English;

TEST_F(ErrorBody, StatusAndMessage) {
  const std::string key = "sk-secret";
  EXPECT_TRUE(ai_error_body_message(200, std::nullopt, "x", key).ok());
  EXPECT_TRUE(ai_error_body_message(299, std::nullopt, "x", key).ok());

  auto masked = ai_error_body_message(400, std::nullopt, R"({"error":{"message":"bad sk-secret and sk-secret"}})", key);
  ASSERT_FALSE(masked.ok());
  EXPECT_EQ(masked.error().kind, AiErrorKind::Provider);
  EXPECT_EQ(masked.error().text, "HTTP 400: bad *** and ***");

  EXPECT_EQ(ai_error_body_message(400, std::nullopt, "<html>", key).error().text, "HTTP 400");
  EXPECT_EQ(ai_error_body_message(404, std::nullopt, R"({"error":"gone"})", key).error().text, "HTTP 404: gone");

  auto rejected = ai_error_body_message(401, std::nullopt, R"({"error":{"message":"key sk-secret invalid"}})", key);
  EXPECT_EQ(rejected.error().kind, AiErrorKind::KeyRejected);
  EXPECT_EQ(ai_error_text(rejected.error()), "API key rejected (401/403): key *** invalid. Check the key in Settings.");
  EXPECT_EQ(ai_error_text(ai_error_body_message(403, std::nullopt, "", key).error()),
            "API key rejected (401/403). Check the key in Settings.");

  auto limited = ai_error_body_message(429, 12, "{}", key);
  EXPECT_EQ(limited.error().kind, AiErrorKind::RateLimited);
  EXPECT_EQ(limited.error().retry_after, std::optional<std::uint64_t>(12));

  auto down = ai_error_body_message(503, std::nullopt, R"({"error":{"message":"fine"}})", key);
  EXPECT_EQ(down.error().kind, AiErrorKind::Unavailable);
  EXPECT_EQ(down.error().status, 503);

  std::string long_message;
  for (int i = 0; i < 500; ++i) long_message += "ż";
  auto cut = ai_error_body_message(418, std::nullopt, R"({"error":{"message":")" + long_message + "\"}}", "");
  EXPECT_EQ(cut.error().text, "HTTP 418: " + long_message.substr(0, 400));

  // A key that is a fragment of the message is masked too, and nesting too deep is "no members".
  std::string deep(100000, '[');
  EXPECT_EQ(ai_error_body_message(400, std::nullopt, deep, key).error().text, "HTTP 400");
}

class Anthropic : public English {
 protected:
  AiProvider provider(const std::string& key = "sk-ant-1") {
    auto p = ai_provider_build(0, standin_.base_url() + "/", "claude-test", std::string_view(key));
    EXPECT_TRUE(p.ok());
    return std::move(p).value();
  }
  AiStandIn standin_{AiStandInKind::Anthropic};
};

TEST_F(Anthropic, GoldenRequestAndHeaders) {
  auto r = provider().complete(testutil::sample_request());
  ASSERT_TRUE(r.ok()) << ai_error_text(r.error());
  EXPECT_EQ(r->text, "{\"ok\": true}");
  auto reqs = standin_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/messages");
  EXPECT_EQ(reqs[0].headers["x-api-key"], "sk-ant-1");
  EXPECT_EQ(reqs[0].headers["anthropic-version"], "2026-10-21");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers.count("expect"), 0u);
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  testutil::maybe_update_golden("anthropic_request.json", reqs[0].body);
  EXPECT_EQ(reqs[0].body, testutil::read_golden("anthropic_request.json"));
}

TEST_F(Anthropic, AnswerReading) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<AiErrorKind> fails;
    const char* text;  // the completion text, or the error detail
    AiCompletion counts;
  } cases[] = {
      {"missing stop reason", R"({"content":[{"type":"text","text":"x"}]})", std::nullopt, "x", {}},
      {"tool_use", R"({"stop_reason":"tool_use","content":[{"type":"text","text":"x"}]})",
       AiErrorKind::InvalidResponse, "unexpected stop reason: tool_use", {}},
      {"refusal", R"({"stop_reason":"refusal","content":[]})", AiErrorKind::Refused, "", {}},
      {"max tokens", R"({"stop_reason":"max_tokens","content":[]})", AiErrorKind::Truncated, "", {}},
      {"blocks", R"({"stop_reason":"end_turn","content":[{"type":"thinking","thinking":"t"},)"
                 R"({"type":"text","text":"a"},7,{"type":"text","text":"b"}]})",
       std::nullopt, "ab", {}},
      {"only white space", R"({"stop_reason":"end_turn","content":[{"type":"text","text":" \n "}]})",
       AiErrorKind::InvalidResponse, "empty response", {}},
      {"not JSON", "<html>", AiErrorKind::InvalidResponse, "odpowiedź dostawcy nie jest JSON-em", {}},
      {"deep nesting", std::string(200000, '['), AiErrorKind::InvalidResponse,
       "odpowiedź dostawcy nie jest JSON-em", {}},
      {"usage", R"({"content":[{"type":"text","text":"x"}],"usage":{"input_tokens":10,)"
                R"("cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":-3}})",
       std::nullopt, "x", {"", 15, 100, 0}},
      {"fractional usage", R"({"content":[{"type":"text","text":"x"}],"usage":{"input_tokens":1.5,)"
                           R"("output_tokens":"7"}})",
       std::nullopt, "x", {}},
  };
  const AiProvider p = provider();
  for (const auto& c : cases) {
    standin_.script(AiScriptedReply::with_body(200, c.body));
    auto r = p.complete(testutil::sample_request());
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, *c.fails) << c.name;
      EXPECT_EQ(r.error().text, c.text) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << ai_error_text(r.error());
      EXPECT_EQ(r->text, c.text) << c.name;
      EXPECT_EQ(r->input, c.counts.input) << c.name;
      EXPECT_EQ(r->cached, c.counts.cached) << c.name;
      EXPECT_EQ(r->output, c.counts.output) << c.name;
    }
  }
}

TEST_F(Anthropic, FailuresByStatus) {
  const AiProvider p = provider("sk-echo");
  standin_.script_error(401, "invalid x-api-key sk-echo");
  auto rejected = p.complete(testutil::sample_request());
  EXPECT_EQ(ai_error_text(rejected.error()),
            "API key rejected (401/403): invalid x-api-key ***. Check the key in Settings.");
  standin_.script_error(429, "slow down", "+7 ");
  auto limited = p.complete(testutil::sample_request());
  EXPECT_EQ(limited.error().kind, AiErrorKind::RateLimited);
  EXPECT_EQ(limited.error().retry_after, std::optional<std::uint64_t>(7));
  standin_.script_error(503, "overloaded");
  EXPECT_EQ(p.complete(testutil::sample_request()).error().status, 503);
}

TEST_F(Anthropic, LargePromptIsSentWithoutWaitingForContinue) {
  AiRequest r = testutil::sample_request();
  r.user = std::string(300000, 'x');
  auto c = provider().complete(r);
  ASSERT_TRUE(c.ok()) << ai_error_text(c.error());
  EXPECT_EQ(standin_.requests().at(0).headers.count("expect"), 0u);
}

class Transport : public English {};

TEST_F(Transport, StallPastTheLimitTimesOut) {
  AiStandIn s(AiStandInKind::Anthropic);
  s.script(AiScriptedReply::stalled());
  ai_http_timeout_set(std::chrono::milliseconds(300));
  auto p = ai_provider_build(0, s.base_url(), "m", std::string_view("k"));
  auto r = p->complete(testutil::sample_request());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AiErrorKind::Network);
  EXPECT_EQ(r.error().text, "timed out");
  EXPECT_EQ(ai_error_text(r.error()), "Can't connect to the AI provider: timed out.");
}

TEST_F(Transport, ClosedPortCannotConnect) {
  int port = 0;
  {
    AiStandIn s(AiStandInKind::OpenAi);
    port = s.port();
  }
  auto p = ai_provider_build(1, "http://127.0.0.1:" + std::to_string(port) + "/v1", "m", std::nullopt);
  auto r = p->complete(testutil::sample_request());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "can't connect to the server");
}

TEST_F(Transport, UnknownCertificateAuthorityFails) {
  AiStandIn s(AiStandInKind::Anthropic, /*tls=*/true);
  // Without the test CA in the trust store the stand-in's certificate must be refused.
  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::string saved_value = saved ? saved : "";
  unsetenv("SSL_CERT_FILE");
  auto p = ai_provider_build(0, s.base_url(), "m", std::string_view("k"));
  auto r = p->complete(testutil::sample_request());
  if (saved) setenv("SSL_CERT_FILE", saved_value.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AiErrorKind::Network);
  EXPECT_EQ(s.request_count(), 0u);
}

TEST_F(Transport, TrustedCertificateWorks) {
  AiStandIn s(AiStandInKind::Anthropic, /*tls=*/true);
  setenv("SSL_CERT_FILE", ::torvelle::test::test_ca_file().c_str(), 1);
  auto p = ai_provider_build(0, s.base_url(), "m", std::string_view("k"));
  auto r = p->complete(testutil::sample_request());
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(r.ok()) << ai_error_text(r.error());
}

TEST_F(Transport, StopEndsAStall) {
  AiStandIn s(AiStandInKind::Anthropic);
  s.script(AiScriptedReply::stalled());
  // The limit stays far away: only the stop can end this request.
  ai_http_timeout_set(std::chrono::seconds(60));
  auto p = ai_provider_build(0, s.base_url(), "m", std::string_view("k"));
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] { return p->complete(testutil::sample_request(), stop.get_token()); });
  while (s.request_count() == 0) std::this_thread::yield();
  stop.request_stop();
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AiErrorKind::Network);
  EXPECT_NE(r.error().text, "timed out");
}

class OpenAi : public English {
 protected:
  AiProvider provider(std::optional<std::string> key = std::nullopt, const std::string& model = "local-model") {
    std::optional<std::string_view> k;
    if (key) k = *key;
    auto p = ai_provider_build(1, standin_.base_url(), model, k);
    EXPECT_TRUE(p.ok());
    return std::move(p).value();
  }
  AiStandIn standin_{AiStandInKind::OpenAi};
};

TEST_F(OpenAi, GoldenBodiesOfTheThreeModes) {
  const AiProvider p = provider();
  const char* names[] = {"openai_json_object.json", "openai_json_schema.json", "openai_none.json"};
  for (int mode = 0; mode < 3; ++mode) {
    const std::string body = openai_body(p, testutil::sample_request(), static_cast<FormatMode>(mode));
    testutil::maybe_update_golden(names[mode], body);
    EXPECT_EQ(body, testutil::read_golden(names[mode])) << names[mode];
  }
  // A fresh process asks for json_object first, and sends what openai_body builds.
  ASSERT_TRUE(p.complete(testutil::sample_request()).ok());
  auto reqs = standin_.requests();
  EXPECT_EQ(reqs.at(0).path, "/v1/chat/completions");
  EXPECT_EQ(reqs.at(0).body, testutil::read_golden("openai_json_object.json"));
  EXPECT_EQ(reqs.at(0).headers.count("authorization"), 0u);
}

TEST_F(OpenAi, BearerOnlyWithAKey) {
  ASSERT_TRUE(provider(std::string("sk-o")).complete(testutil::sample_request()).ok());
  EXPECT_EQ(standin_.requests().at(0).headers["authorization"], "Bearer sk-o");
}

TEST_F(OpenAi, FormatFallbackIsRemembered) {
  const AiProvider p = provider();
  standin_.script_error(400, "unsupported response_format json_object");
  ASSERT_TRUE(p.complete(testutil::sample_request()).ok());
  auto reqs = standin_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, testutil::read_golden("openai_json_schema.json"));
  standin_.clear_requests();

  ASSERT_TRUE(p.complete(testutil::sample_request()).ok());
  ASSERT_EQ(standin_.request_count(), 1u);
  EXPECT_EQ(standin_.requests()[0].body, testutil::read_golden("openai_json_schema.json"));
  standin_.clear_requests();

  // Another model on the same server starts again at json_object.
  ASSERT_TRUE(provider(std::nullopt, "other").complete(testutil::sample_request()).ok());
  EXPECT_NE(standin_.requests().at(0).body.find("\"json_object\""), std::string::npos);
  standin_.clear_requests();

  // In mode none a refusal naming response_format is an ordinary failure.
  standin_.script_error(422, "response_format");
  standin_.script_error(422, "response_format");
  auto r = p.complete(testutil::sample_request());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "HTTP 422: response_format");
  EXPECT_EQ(standin_.request_count(), 2u);
}

TEST_F(OpenAi, A400ElsewhereIsNotRetried) {
  standin_.script_error(400, "model not found");
  auto r = provider().complete(testutil::sample_request());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "HTTP 400: model not found");
  EXPECT_EQ(standin_.request_count(), 1u);
}

TEST_F(OpenAi, AnswerReading) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<AiErrorKind> fails;
    const char* text;
    AiCompletion counts;
  } cases[] = {
      {"no choices", R"({"choices":[]})", AiErrorKind::InvalidResponse, "empty response", {}},
      {"empty refusal", R"({"choices":[{"message":{"refusal":"","content":"{}"}}]})", std::nullopt, "{}", {}},
      {"refusal", R"({"choices":[{"message":{"refusal":"no","content":"{}"}}]})", AiErrorKind::Refused, "", {}},
      {"length", R"({"choices":[{"message":{"content":"{}"},"finish_reason":"length"}]})", AiErrorKind::Truncated,
       "", {}},
      {"content filter", R"({"choices":[{"message":{"content":"{}"},"finish_reason":"content_filter"}]})",
       AiErrorKind::Refused, "", {}},
      {"cached above prompt", R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":100,)"
                              R"("prompt_tokens_details":{"cached_tokens":250},"completion_tokens":7}})",
       std::nullopt, "x", {"", 0, 100, 7}},
  };
  const AiProvider p = provider();
  for (const auto& c : cases) {
    standin_.script(AiScriptedReply::with_body(200, c.body));
    auto r = p.complete(testutil::sample_request());
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().kind, *c.fails) << c.name;
      EXPECT_EQ(r.error().text, c.text) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(r->text, c.text) << c.name;
      EXPECT_EQ(r->input, c.counts.input) << c.name;
      EXPECT_EQ(r->cached, c.counts.cached) << c.name;
      EXPECT_EQ(r->output, c.counts.output) << c.name;
    }
  }
}

}  // namespace
}  // namespace torvelle::ai
