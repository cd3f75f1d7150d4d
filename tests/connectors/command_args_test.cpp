// The settings form's record as the command table reads it.
#include <gtest/gtest.h>

#include "connectors/command_args.h"

namespace torvelle::connectors {
namespace {

// `config` must be present but may be null, whereas a null `accountId` or `secret` reads as not
// given. Left out, `enabled` is true and `auto_complete` false.
TEST(ConnectorCommandArgs, InputReader) {
  auto read = [](const char* args) { return CommandArg<ConnectorInput>::read(Json::parse(args), "input"); };
  auto ok = read(R"({"input":{"kind":"rest","name":"N","config":null,"id":5,"accountId":null,"secret":null}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->enabled);
  EXPECT_FALSE(ok->auto_complete);
  EXPECT_FALSE(ok->secret);
  EXPECT_FALSE(ok->account_id);
  // A missing record is told apart by its reason, so a caller needn't compare texts.
  EXPECT_EQ(read(R"({})").error().reason, JsonFieldError::Reason::Missing);
  // Leaving `enabled` out is fine but null is refused, unlike `accountId`. A fraction is an error
  // and is never rounded, and the first row shows that an absent `config` differs from a null one.
  struct Case {
    const char* args;
    std::string text;
  } cases[] = {
      {R"({"input":{"kind":"rest","name":"N"}})", "missing field `config`"},
      {R"({"input":{"kind":1,"name":"N","config":{}}})", "invalid type: integer `1`, expected a string"},
      {R"({"input":{"kind":"rest","name":"N","config":{},"enabled":null}})", "invalid type: null, expected a boolean"},
      {R"({"input":{"kind":"rest","name":"N","config":{},"accountId":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"input":[]})", "invalid type: sequence, expected struct ConnectorInput"},
  };
  for (const auto& c : cases) {
    auto r = read(c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_EQ(r.error().text, c.text) << c.args;
  }
}

}  // namespace
}  // namespace torvelle::connectors
