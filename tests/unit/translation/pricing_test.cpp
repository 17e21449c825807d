// Hosted model prices from a stand-in model list: the strict number reading, odd shapes, and
// the errors of the request.

#include <cmath>

#include <gtest/gtest.h>

#include "translation_fixture.h"

namespace translation {
namespace {

class Pricing : public test::TranslationTest {};

// A price is the mean of the prompt and completion figures per million tokens: for a/one,
// (0.000001 + 0.000003) / 2 * 1000000 = 2.0.
TEST_F(Pricing, ReadsOnlyWhatParsesAsADecimal) {
  chat_.set_models_reply(200, R"({"data":[
    {"id":"a/one","pricing":{"prompt":"0.000001","completion":"0.000003"}},
    {"id":"b/free","pricing":{"prompt":"0","completion":"0"}},
    {"id":"c/dash","pricing":{"prompt":"-","completion":"0"}},
    {"id":"d/space","pricing":{"prompt":" 1","completion":"0"}},
    {"id":"e/number","pricing":{"prompt":0.1,"completion":"0"}},
    {"id":"f/inf","pricing":{"prompt":"inf","completion":"0"}},
    {"id":"g/nan","pricing":{"prompt":"NaN","completion":"0"}},
    {"id":"h/nocompletion","pricing":{"prompt":"1"}},
    {"id":"i/dup","pricing":{"prompt":"1","completion":"1"}},
    {"id":"i/dup","pricing":{"prompt":"0.000002","completion":"0.000002"}},
    {"id":7,"pricing":{"prompt":"1","completion":"1"}},
    {"id":"j/signed","pricing":{"prompt":"+2e-6","completion":"-0"}}
  ]})");
  // Left out are entries with a lone dash, a leading space, a JSON number in place of a string, a
  // missing completion or an id that is not a string. Infinity, NaN and signed figures parse, so
  // they stay.
  auto prices = openrouter_model_pricing();
  std::vector<std::string> ids;
  // The ids are gathered before the lookups below, because operator[] on a standard map adds a key
  // it does not find.
  ids.reserve(prices.size());
  for (const auto& [id, figure] : prices) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a/one", "b/free", "f/inf", "g/nan", "i/dup", "j/signed"}));
  EXPECT_DOUBLE_EQ(prices["a/one"], 2.0);
  EXPECT_EQ(prices["b/free"], 0.0);
  EXPECT_TRUE(std::isinf(prices["f/inf"]));
  EXPECT_TRUE(std::isnan(prices["g/nan"]));
  // The later i/dup entry replaces the earlier one, whose price of 1 per token would have given
  // 1000000.
  EXPECT_DOUBLE_EQ(prices["i/dup"], 2.0);
  EXPECT_DOUBLE_EQ(prices["j/signed"], 1.0);
  EXPECT_EQ(chat_.request_count(), 0u);
}

TEST_F(Pricing, OtherShapesGiveNothing) {
  // Null, an object, a missing key and a top-level array in place of the data list give an empty
  // result, not an error.
  for (const char* body : {R"({"data":null})", R"({"data":{"id":"x"}})", R"({})", R"([1,2])"}) {
    SCOPED_TRACE(body);
    chat_.set_models_reply(200, body);
    EXPECT_TRUE(openrouter_model_pricing().empty());
  }
}

TEST_F(Pricing, RequestErrors) {
  // The same body with status 200 gives an empty result, so here it is the status that raises the
  // error.
  chat_.set_models_reply(401, "{}");
  try {
    openrouter_model_pricing();
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE();
  } catch (const shell::Error& e) {
    EXPECT_STREQ(e.what(), "OpenRouter /models returned HTTP 401");
  }
  // Trailing slashes go; an empty base leaves a bare path that cannot be sent.
  setenv("TAVESH_OPENROUTER_BASE_URL", (base_ + "//").c_str(), 1);
  chat_.set_models_reply(200, R"({"data":[]})");
  EXPECT_TRUE(openrouter_model_pricing().empty());
  // Set to empty, not unset: the variable is present, so the empty text itself is used as the
  // base.
  setenv("TAVESH_OPENROUTER_BASE_URL", "", 1);
  try {
    openrouter_model_pricing();
    ADD_FAILURE();
  } catch (const shell::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Network error: ")) << e.what();
  }
}

}  // namespace
}  // namespace translation
