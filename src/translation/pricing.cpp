/*
 * Fetches OpenRouter's model list and reduces it to one blended price per model id. The request is
 * a single blocking GET; a network failure, a status outside 2xx or a body that is not JSON
 * throws. Past that point nothing throws over the reply's shape: entries without a usable id or
 * price are left out, and the map may be empty.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "shell/credentials.h"
#include "shell/http_client.h"
#include "shell/json.h"
#include "shell/unicode.h"
#include "translation/translation.h"

namespace translation {
namespace {

constexpr uint64_t kReplyCap = 16u << 20;
constexpr long kTimeoutMs = 60'000;
constexpr long kConnectTimeoutMs = 30'000;

// The whole string as a decimal number: a sign, digits with a point and an exponent, or the words
// inf, infinity, nan in any case. Blanks anywhere make it fail.
std::optional<double> parse_price(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is taken off by hand because std::from_chars accepts a leading '-' but not a '+'.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string word = shell::ascii_lower_case(body);
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  // from_chars itself would also read forms such as "nan(1)"; the character filter leaves it only
  // plain decimals. A lone sign ends here as an empty body.
  if (body.empty() || body.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  if (body.front() == '+' || body.front() == '-') return std::nullopt;  // one sign only
  double value = 0;
  // The reading must reach the end of the text: "1.2.3" stops after "1.2" and "1e" after "1", so
  // both fail.
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // A string like "1e999": the reading overflows to infinity, as a decimal reader gives it.
    value = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Only a price written as a JSON string counts; a bare number is treated as missing.
std::optional<double> price_member(const shell::Json& pricing, const char* key) {
  auto it = pricing.find(key);
  if (it == pricing.end() || !it->is_string()) return std::nullopt;
  return parse_price(it->get_ref<const std::string&>());
}

}  // namespace

std::map<std::string, double> openrouter_model_pricing() {
  shell::HttpRequest request;
  request.url = fmt::format("{}/models", shell::openrouter_base_url());
  request.connect_timeout_ms = kConnectTimeoutMs;
  request.total_timeout_ms = kTimeoutMs;
  request.max_body_bytes = kReplyCap;
  shell::HttpResponse response;
  try {
    response = shell::http_get(request);
  } catch (const shell::HttpError& e) {
    throw shell::Error(fmt::format("Network error: {}", e.what()));
  }
  if (response.status < 200 || response.status > 299)
    throw shell::Error(fmt::format("OpenRouter /models returned HTTP {}", response.status));
  shell::Json list = shell::parse_json(response.body);

  std::map<std::string, double> out;
  if (!list.is_object() || !list.contains("data") || !list["data"].is_array()) return out;
  for (const shell::Json& model : list["data"]) {
    if (!model.is_object()) continue;
    auto id = model.find("id");
    auto pricing = model.find("pricing");
    if (id == model.end() || !id->is_string() || pricing == model.end() || !pricing->is_object()) continue;
    auto prompt = price_member(*pricing, "prompt");
    if (!prompt) continue;
    auto completion = price_member(*pricing, "completion");
    if (!completion) continue;
    // The mean of both prices times a million: "0.000001" and "0.000003" give 2. A model needs
    // both prices, and for a repeated id the last entry wins.
    out[id->get<std::string>()] = (*prompt + *completion) * 0.5 * 1'000'000;
  }
  return out;
}

}  // namespace translation
