// The AI settings road through torvelle-headless: keys, connection tests against the stand-in
// providers, the mode and entry commands, and afterwards no trace of a key's bytes anywhere the
// program writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "headless_process.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

constexpr const char* kAnthropicKey = "sk-ant-e2eSECRETkey-4711";
constexpr const char* kOpenAiKey = "sk-oai-e2eSECRETkey-0815";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Child {
 public:
  explicit Child(const std::filesystem::path& data) : session_(data) {}
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_;
    Json line = {{"id", id}, {"cmd", cmd}, {"args", args}};
    Json answer = session_.call(line.dump(), id, &other_);
    transcript_.push_back(answer.dump());
    return answer;
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    Json a = call(cmd, args);
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
    return a.contains("ok") ? a["ok"] : Json();
  }
  HeadlessSession& session() { return session_; }
  std::string all_output() {
    std::string s;
    for (const auto& line : transcript_) s += line + "\n";
    for (const auto& j : other_) s += j.dump() + "\n";
    return s;
  }
  std::vector<Json>& others() { return other_; }

 private:
  HeadlessSession session_;
  int next_ = 0;
  std::vector<std::string> transcript_;
  std::vector<Json> other_;
};

const Json* model_view(const Json& view, const std::string& id) {
  for (const auto& m : view["models"])
    if (m["id"] == id) return &m;
  return nullptr;
}

TEST(AiSettingsHeadless, KeysTestsModesAndNoTraceOfTheKey) {
  AiStandIn anthropic(AiStandInKind::Anthropic);
  AiStandIn openai(AiStandInKind::OpenAi);
  TempDir tmp;
  const auto data = tmp / "data";
  const auto db_path = store::store_path(data, "default");
  {
    auto conn = store::open_store(db_path);
    ASSERT_TRUE(conn.ok());
    Json models = Json::array(
        {{{"id", "claude"}, {"name", "Claude"}, {"kind", "anthropic"}, {"baseUrl", anthropic.base_url()},
          {"model", "claude-e2e"}},
         {{"id", "local"}, {"name", "Local"}, {"kind", "openai"}, {"baseUrl", openai.base_url()}, {"model", ""}}});
    ASSERT_TRUE(store::settings_set(*conn, "ai.models", models.dump()).ok());
    ASSERT_TRUE(store::settings_set(*conn, "ai.provider", "claude").ok());
    ASSERT_TRUE(store::settings_set(*conn, "ai.mode", "own").ok());
  }

  Child child(data);
  ASSERT_TRUE(child.session().started());
  EXPECT_TRUE(child.ok("ai_key_set", {{"modelId", "claude"}, {"key", std::string("  ") + kAnthropicKey + " "}}).is_null());
  EXPECT_TRUE(child.ok("ai_key_set", {{"modelId", "local"}, {"key", kOpenAiKey}}).is_null());
  EXPECT_FALSE(child.call("ai_key_set", {{"modelId", "nope"}, {"key", "abc"}}).contains("ok"));
  EXPECT_FALSE(child.call("ai_key_set", {{"modelId", "claude"}, {"key", "a b"}}).contains("ok"));

  // Both entries work; the openai entry has no model, so its test names none... and fails.
  Json t1 = child.ok("ai_test", {{"modelId", "claude"}});
  EXPECT_EQ(t1["ok"], true) << t1;
  EXPECT_NE(t1["message"].get<std::string>().find("claude-e2e"), std::string::npos);
  auto areq = anthropic.requests();
  ASSERT_EQ(areq.size(), 1u);
  EXPECT_EQ(areq[0].headers["x-api-key"], kAnthropicKey);
  EXPECT_EQ(areq[0].headers["anthropic-version"], "2026-10-21");
  Json t2 = child.ok("ai_test", {{"modelId", "local"}});
  EXPECT_EQ(t2["ok"], false) << "an openai entry without a model is refused before any request";
  EXPECT_EQ(openai.request_count(), 0u);

  // A 401 that echoes the key shows it masked.
  anthropic.clear_requests();
  anthropic.script_error(401, std::string("invalid x-api-key: ") + kAnthropicKey);
  Json t3 = child.ok("ai_test");
  EXPECT_EQ(t3["ok"], false);
  EXPECT_NE(t3["message"].get<std::string>().find("***"), std::string::npos) << t3;
  // 429 and 503: one request each, no retry.
  anthropic.script_error(429, "slow", "1");
  EXPECT_EQ(child.ok("ai_test")["ok"], false);
  anthropic.script_error(503, "down");
  EXPECT_EQ(child.ok("ai_test")["ok"], false);
  EXPECT_EQ(anthropic.request_count(), 3u);
  // An answer outside the schema.
  anthropic.script_answer_text(R"({"ok": "yes"})");
  Json t4 = child.ok("ai_test");
  EXPECT_EQ(t4["ok"], false);
  const std::string schema_msg = t4["message"].get<std::string>();
  EXPECT_TRUE(schema_msg.find("schema") != std::string::npos || schema_msg.find("schematu") != std::string::npos)
      << schema_msg;
  // Fenced answers pass.
  anthropic.script_answer_text("```json\n{\"ok\": true}\n```");
  EXPECT_EQ(child.ok("ai_test")["ok"], true);

  // The openai entry with a model: the json_object demand refused, json_schema accepted, and
  // remembered for the next test.
  {
    std::vector<Json> entries = {
        {{"id", "claude"}, {"name", "Claude"}, {"kind", "anthropic"}, {"baseUrl", anthropic.base_url()},
         {"model", "claude-e2e"}},
        {{"id", "local"}, {"name", "Local"}, {"kind", "openai"}, {"baseUrl", openai.base_url()}, {"model", "llm"}}};
    auto conn = store::Connection::open(db_path, false);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(store::settings_set(*conn, "ai.models", Json(entries).dump()).ok());
  }
  openai.script_error(400, "response_format json_object is not supported");
  EXPECT_EQ(child.ok("ai_test", {{"modelId", "local"}})["ok"], true);
  auto oreq = openai.requests();
  ASSERT_EQ(oreq.size(), 2u);
  EXPECT_EQ(oreq[0].headers["authorization"], std::string("Bearer ") + kOpenAiKey);
  EXPECT_NE(oreq[0].body.find("\"json_object\""), std::string::npos);
  EXPECT_NE(oreq[1].body.find("\"json_schema\""), std::string::npos);
  openai.clear_requests();
  EXPECT_EQ(child.ok("ai_test", {{"modelId", "local"}})["ok"], true);
  oreq = openai.requests();
  ASSERT_EQ(oreq.size(), 1u);
  EXPECT_NE(oreq[0].body.find("\"json_schema\""), std::string::npos);

  // Modes and entries.
  EXPECT_EQ(child.ok("ai_mode_get"), "own");
  Json promoted = child.ok("ai_promote_to_shared");
  EXPECT_EQ(promoted["mode"], "shared");
  EXPECT_EQ(promoted["sharedSet"], true);
  ASSERT_TRUE(model_view(promoted, "claude"));
  EXPECT_EQ((*model_view(promoted, "claude"))["keySet"], true) << "the key was copied to its shared name";
  EXPECT_EQ(child.ok("ai_mode_get"), "shared");
  EXPECT_EQ(child.ok("ai_test", {{"modelId", "claude"}})["ok"], true) << "the shared key is used";

  Json own = child.ok("ai_mode_set", {{"mode", "own"}});
  EXPECT_EQ(own["mode"], "own");
  EXPECT_FALSE(child.call("ai_mode_set", {{"mode", "Shared"}}).contains("ok"));
  Json activated = child.ok("ai_model_activate", {{"id", "local"}});
  EXPECT_EQ(activated["active"], "local");
  Json removed = child.ok("ai_model_remove", {{"id", "claude"}});
  EXPECT_EQ(removed["active"], "local");
  EXPECT_EQ(removed["models"].size(), 1u);
  EXPECT_FALSE(child.call("ai_model_remove", {{"id", "local"}}).contains("ok")) << "the only entry stays";
  EXPECT_TRUE(child.ok("ai_key_clear", {{"modelId", "local"}}).is_null());
  Json cleared = child.ok("ai_mode_set", {{"mode", "own"}});
  ASSERT_TRUE(model_view(cleared, "local"));
  EXPECT_EQ((*model_view(cleared, "local"))["keySet"], false);
  // Back in shared mode both shared keys are still in place.
  Json shared = child.ok("ai_mode_set", {{"mode", "shared"}});
  ASSERT_TRUE(model_view(shared, "claude"));
  EXPECT_EQ((*model_view(shared, "claude"))["keySet"], true);
  for (const auto& m : shared["models"]) {
    for (auto it = m.begin(); it != m.end(); ++it) EXPECT_NE(it.key(), "key");
  }

  Json report = child.ok("diag_report");
  std::vector<std::string> rest;
  EXPECT_EQ(child.session().finish(&rest), 0);

  std::string everything = child.all_output() + report.dump();
  for (const auto& line : rest) everything += line + "\n";
  everything += child.session().errors();
  everything += read_file(data / "diagnostyka.log");
  everything += read_file(data / "profiles.json");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
    if (entry.is_regular_file()) everything += read_file(entry.path());
  for (const char* key : {kAnthropicKey, kOpenAiKey}) {
    EXPECT_EQ(everything.find(key), std::string::npos) << key;
    EXPECT_EQ(everything.find("e2eSECRETkey"), std::string::npos);
  }
  EXPECT_NE(read_file(data / "profiles.json").find("\"models\""), std::string::npos);
}

}  // namespace
}  // namespace torvelle::test
