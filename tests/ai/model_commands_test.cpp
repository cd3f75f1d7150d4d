// The checks of an AI model entry on tables: the server address as a browser reads it, the
// model identifier and the name.
#include <gtest/gtest.h>

#include "ai/model_commands.h"
#include "i18n/i18n.h"

namespace torvelle::ai {
namespace {

TEST(UrlParts, SchemeAndHostTable) {
  struct Case {
    const char* url;
    const char* scheme;  // nullptr: not a URL
    const char* host;
  };
  const Case cases[] = {
      {"https://API.Example.com/v1", "https", "api.example.com"},
      {"http://127.1", "http", "127.0.0.1"},
      {"http://0x7f.1:8080/x", "http", "127.0.0.1"},
      {"http://2130706433", "http", "127.0.0.1"},
      {"http://0177.0.0.1", "http", "127.0.0.1"},
      {"http://[::1]:9000", "http", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]", "http", "[::1]"},
      {"HTTP://LocalHost", "http", "localhost"},
      {"http:\\\\localhost\\x", "http", "localhost"},
      {"http://user:pw@localhost", "http", "localhost"},
      {"http://localhost@evil.example", "http", "evil.example"},
      {"ftp://files.example", "ftp", "files.example"},
      {"localhost:8080", "localhost", ""},
      {"http://256.1.1.1", nullptr, nullptr},
      {"http://1.2.3.4.5", nullptr, nullptr},
      {"http://[::1", nullptr, nullptr},
      {"http://[::g]", nullptr, nullptr},
      {"http://a b", nullptr, nullptr},
      {"http://host:99999", nullptr, nullptr},
      {"http://host:12a", nullptr, nullptr},
      {"127.0.0.1:80", nullptr, nullptr},
      {"//host", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto p = url_parts(c.url);
    // A row without a scheme has no host either, so the comparisons below must not be reached with
    // its null pointers.
    if (!c.scheme) {
      EXPECT_FALSE(p.has_value()) << c.url;
      continue;
    }
    // Stops the test here when nothing was parsed, since the next lines dereference the result.
    ASSERT_TRUE(p.has_value()) << c.url;
    EXPECT_EQ(p->scheme, c.scheme) << c.url;
    EXPECT_EQ(p->host, c.host) << c.url;
  }
}

// The two kinds differ in when plain http is accepted: "anthropic" takes it just for the loopback
// rows, "openai" also for a named machine such as gpu-box.
TEST(ModelChecks, BaseUrlTable) {
  i18n::set_ui_language(i18n::kEnglish);
  struct Case {
    const char* kind;
    const char* url;
    const char* result;  // stored text, or the start of the message
  };
  // The stored text stays as typed apart from outer spaces and trailing slashes: 127.1 is not
  // expanded and LOCALHOST keeps its capitals, although both are recognised as loopback. A blank
  // address is valid and becomes empty. localhost.example.com is refused because the whole host
  // must match, not its beginning.
  const Case cases[] = {
      {"anthropic", "  https://api.example.com/v1/// ", "https://api.example.com/v1"},
      {"anthropic", "   ", ""},
      {"anthropic", "http://127.1", "http://127.1"},
      {"anthropic", "http://[::1]:8000", "http://[::1]:8000"},
      {"anthropic", "http://LOCALHOST/", "http://LOCALHOST"},
      {"anthropic", "http://example.com", "The Claude API address must start with https://"},
      {"anthropic", "http://localhost.example.com", "The Claude API address must start with https://"},
      {"openai", "http://gpu-box:8000/v1", "http://gpu-box:8000/v1"},
      {"openai", "ftp://x.example", "The server address must start with http:// or https://."},
      {"openai", "localhost:8080", "The server address must start with http:// or https://."},
      {"openai", "not a url", "The server address is invalid (e.g. "},
      {"openai", "http://", "The server address is missing a host name."},
      {"openai", "https:///", "The server address is missing a host name."},
  };
  for (const auto& c : cases) {
    auto r = ai_base_url_check(c.kind, c.url);
    // An accepted address must equal the expected text exactly. A refusal is compared by its
    // beginning, which lets a row leave out the example at the end of a message.
    if (r.ok())
      EXPECT_EQ(*r, c.result) << c.url;
    else
      EXPECT_TRUE(r.error().text().starts_with(c.result)) << c.url << ": " << r.error().text();
  }
  i18n::set_ui_language(i18n::kPolish);
}

TEST(ModelChecks, ModelIdAndName) {
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(*ai_model_id_check("  claude-x  "), "claude-x");
  EXPECT_EQ(*ai_model_id_check(""), "");
  // The longest identifier allowed is 100 characters, and the next line goes one over.
  EXPECT_TRUE(ai_model_id_check(std::string(100, 'm')).ok());
  EXPECT_FALSE(ai_model_id_check(std::string(101, 'm')).ok());
  EXPECT_FALSE(ai_model_id_check("a b").ok());
  // U+3000 is the ideographic space, so the ban on inner spaces covers more than the ASCII one.
  EXPECT_FALSE(ai_model_id_check("a\u3000b").ok());
  // Two existing entries to collide with. Each starts with its id, name and kind.
  std::vector<ModelEntry> entries = {{"m1", "Claude", "anthropic", "", ""}, {"m2", "Lokalny", "openai", "", ""}};
  // No id means that a new entry is being named, so the name is compared with both existing ones.
  // The trimmed name is what comes back.
  EXPECT_EQ(*ai_model_name_check(entries, "  Nowy  ", std::nullopt), "Nowy");
  EXPECT_TRUE(ai_model_name_check(entries, std::string(60, 'n'), std::nullopt).ok());
  auto long_name = ai_model_name_check(entries, std::string(61, 'n'), std::nullopt);
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error().text(), "The AI model name must be 1 to 60 characters.");
  // Three spaces trim to nothing, which is below the minimum of one character.
  EXPECT_FALSE(ai_model_name_check(entries, "   ", std::nullopt).ok());
  // "claude" collides with "Claude" because names are compared without case.
  auto taken = ai_model_name_check(entries, "claude", std::nullopt);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text(), "An AI model with this name already exists.");
  // With its own id passed, entry m1 is left out of the comparison and may change just the case of
  // its name.
  EXPECT_TRUE(ai_model_name_check(entries, "CLAUDE", std::string_view("m1")).ok());
  i18n::set_ui_language(i18n::kPolish);
}

TEST(ModelChecks, InputObjectOrFiveValues) {
  // The id may be missing, as for a new entry, and the unknown key "extra" is ignored.
  auto obj = model_input_read(Json::parse(R"({"kind":"openai","name":"N","baseUrl":"","model":"","extra":1})"));
  ASSERT_TRUE(obj.ok());
  EXPECT_FALSE(obj->id.has_value());
  // The array form goes by position, the id first and the address fourth. The kind "x" passes, so
  // reading checks the shape and not the values.
  auto arr = model_input_read(Json::parse(R"(["m1","x","N","u","m"])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->id, "m1");
  EXPECT_EQ(arr->base_url, "u");
  // The object lacks "model". Unlike the id, this key is required even when its value would be
  // empty.
  EXPECT_FALSE(model_input_read(Json::parse(R"({"kind":"openai","name":"N","baseUrl":""})")).ok());
  EXPECT_FALSE(model_input_read(Json::parse(R"({"kind":"openai","name":5,"baseUrl":"","model":""})")).ok());
  // Neither an object nor an array. The message has to name the expected structure.
  auto bad = model_input_read(Json::parse("7"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("struct ModelInput"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::ai
