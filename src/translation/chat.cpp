/*
 * Turns a batch of texts into translations through a single chat-completion request, for the
 * hosted service or the local server. Each back end builds the prompts, fills a ChatRequest and
 * hands it to post_chat_completion, whose text parse_indexed_translations then splits up again.
 * The local back end first asks the server's model list whether the right model is loaded. A reply
 * is judged in a fixed order: transport, status, JSON, content filter, text, and the first step
 * that fails decides the error. Nothing is retried here; a rate limit leaves as error text for the
 * caller to act on.
 */
#include "translation/chat.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/brand.h"
#include "shell/credentials.h"
#include "shell/http_client.h"
#include "shell/unicode.h"
#include "translation/prompts.h"
#include "translation/translation.h"

namespace translation {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A local model on the processor may take minutes for 1,024 tokens; anything longer is a stalled
// server, not a slow one.
constexpr long kChatTimeoutMs = 10 * 60 * 1000;
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kModelCheckTimeoutMs = 5'000;
// 16 MiB, the limit for the model list as well as for a chat reply.
constexpr uint64_t kReplyCap = 16u << 20;
// An error body goes into the message the learner sees; a megabyte of it is plenty.
constexpr size_t kQuotedBodyCap = 1u << 20;

// The cut counts bytes and can land inside a multi-byte character, so the conversion to valid
// UTF-8 has to come after it.
std::string quoted_body(std::string body) {
  if (body.size() > kQuotedBodyCap) body.resize(kQuotedBodyCap);
  return shell::lossy_utf8(body);
}

// Measured on the steady clock, so a change of the system time during a long request can't distort
// the figure.
long long elapsed_ms(SteadyClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// The pair's order matters: first is the system prompt, second the user prompt. Both are strings,
// so a swap would compile unnoticed.
shell::Json messages_of(const std::pair<std::string, std::string>& prompts) {
  return shell::Json::array(
      {{{"role", "system"}, {"content", prompts.first}}, {{"role", "user"}, {"content", prompts.second}}});
}

// The local server must serve exactly the model asked for: a server left running with another
// model would answer in the wrong quality without a word.
void check_local_model(const std::string& chat_url, const std::string& model) {
  // Derived from the chat URL itself, so the check asks the same server that will get the prompt.
  const std::string models_url = local_server_url(chat_url);
  shell::HttpRequest request;
  request.url = models_url;
  request.connect_timeout_ms = kModelCheckTimeoutMs;
  // Five seconds for the whole exchange: listing models needs no generation, so the ten minutes of
  // a chat request would only delay the error.
  request.total_timeout_ms = kModelCheckTimeoutMs;
  request.max_body_bytes = kReplyCap;
  shell::HttpResponse response;
  try {
    response = shell::http_get(request);
  } catch (const shell::HttpError& e) {
    throw shell::Error(fmt::format("Failed to query local model server at {}: {}", models_url, e.what()));
  }
  if (response.status < 200 || response.status > 299)
    throw shell::Error(fmt::format("Local model server is not ready for model verification (status {}). Body: {}",
                                   shell::status_text(response.status), quoted_body(std::move(response.body))));
  shell::Json list;
  try {
    list = shell::parse_json(response.body);
  } catch (const shell::Error& e) {
    throw shell::Error(fmt::format("Failed to parse local model server response from {}: {}", models_url, e.what()));
  }
  // Entries without a string id are skipped, and JSON of another shape yields no ids at all; both
  // cases end in the "no models" error below, not in a type error.
  std::vector<std::string> ids;
  if (list.is_object() && list.contains("data") && list["data"].is_array())
    for (const shell::Json& item : list["data"])
      if (item.is_object() && item.contains("id") && item["id"].is_string()) ids.push_back(item["id"]);
  if (ids.empty()) throw shell::Error("Local model server returned no models in /v1/models.");
  // The match is exact, case included. start_local_llm_for_model passes the model id as the
  // server's alias, which is what makes the two names equal here.
  for (const std::string& id : ids)
    if (id == model) return;
  throw shell::Error(fmt::format(
      "Local model mismatch: requested '{}', but active server reports [{}]. Stop any stale local server process "
      "and start the selected model again.",
      model, fmt::join(ids, ", ")));
}

}  // namespace

// A plain substring search over the whole URL, with the hosted service tested first. The label
// goes into log lines only; no request depends on it.
std::string provider_label(std::string_view url) {
  if (url.find(shell::brand::kOpenRouterHost) != std::string_view::npos) return "openrouter";
  if (url.find("127.0.0.1") != std::string_view::npos || url.find("localhost") != std::string_view::npos)
    return "local-llm";
  return "llm";
}

std::string openrouter_chat_url() { return fmt::format("{}/chat/completions", shell::openrouter_base_url()); }

// The port is read from the environment on each call, by the same function that picks the port
// when the server is started.
std::string local_chat_url() { return fmt::format("http://127.0.0.1:{}/v1/chat/completions", local_llm_port()); }

// "{base}/v1/chat/completions" and "{base}//" both give "{base}/v1/models": the known ending is
// cut off whole, otherwise only trailing slashes go.
std::string local_server_url(std::string_view chat_url) {
  std::string base(chat_url);
  if (base.ends_with("/v1/chat/completions"))
    base.resize(base.size() - std::string_view("/v1/chat/completions").size());
  else
    while (!base.empty() && base.back() == '/') base.pop_back();
  return fmt::format("{}/v1/models", base);
}

// Looks at the first choice only. Any missing or wrongly typed member means "not filtered", so an
// odd reply passes on to the text extraction.
std::optional<std::string> content_filter_upstream(const shell::Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const shell::Json& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  auto reason = first.find("finish_reason");
  if (reason == first.end() || !reason->is_string() || *reason != "content_filter") return std::nullopt;
  auto provider = reply.find("provider");
  if (provider != reply.end() && provider->is_string()) return provider->get<std::string>();
  // The refusal is certain but the reply names no provider, so a general word fills the error
  // message.
  return "upstream";
}

std::optional<std::string> extract_message_content(const shell::Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const shell::Json& first = choices->front();
  // The message key is required even for the output_text fallback, which is read from the top
  // level of the reply.
  if (!first.is_object() || !first.contains("message")) return std::nullopt;
  const shell::Json& message = first["message"];
  // A null or non-string member counts as absent, so a null content lets the next candidate have
  // its turn.
  auto string_member = [](const shell::Json& object, const char* key) -> std::optional<std::string> {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  // The order is the preference: the answer proper comes before the reasoning fields, which serve
  // only when the content is missing or blank.
  std::vector<std::optional<std::string>> candidates;
  candidates.push_back(string_member(message, "content"));
  // Content may also come as a list of parts. They are joined without a separator: "Hel" followed
  // by a part whose text is "lo" gives "Hello". Parts of other kinds add nothing.
  if (message.is_object() && message.contains("content") && message["content"].is_array()) {
    std::string joined;
    for (const shell::Json& part : message["content"]) {
      if (part.is_string()) joined += part.get<std::string>();
      else if (auto text = string_member(part, "text")) joined += *text;
    }
    candidates.push_back(joined);
  }
  candidates.push_back(string_member(message, "reasoning_content"));
  candidates.push_back(string_member(message, "reasoning"));
  candidates.push_back(string_member(reply, "output_text"));
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    std::string text(shell::trim_ascii_white_space(*candidate));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

std::string post_chat_completion(const ChatRequest& request) {
  const std::string label = provider_label(request.url);
  // Counts UTF-8 bytes, not characters, and is used for the log line only.
  size_t prompt_chars = 0;
  for (const shell::Json& message : request.messages)
    if (message.is_object() && message.contains("content") && message["content"].is_string())
      prompt_chars += message["content"].get_ref<const std::string&>().size();

  shell::Json body = shell::Json::object();
  body["model"] = request.model;
  body["messages"] = request.messages;
  body["temperature"] = request.temperature;
  body["max_tokens"] = request.max_tokens;
  // Merged last, so a member with the same key replaces the value set above.
  if (request.extra_body.is_object())
    for (const auto& [key, value] : request.extra_body.items()) body[key] = value;

  shell::HttpRequest http;
  http.url = request.url;
  if (request.api_key) http.headers.emplace_back("Authorization", fmt::format("Bearer {}", *request.api_key));
  for (const auto& header : request.extra_headers) http.headers.push_back(header);
  http.connect_timeout_ms = kConnectTimeoutMs;
  http.total_timeout_ms = kChatTimeoutMs;
  http.max_body_bytes = kReplyCap;

  fmt::print(stderr, "[{}] \u2192 POST chat/completions model={} prompt_chars={} max_tokens={}\n", label, request.model,
             prompt_chars, request.max_tokens);
  const auto started = SteadyClock::now();
  shell::HttpResponse response;
  try {
    response = shell::http_post(http, {"application/json", shell::write_json(body)});
  } catch (const shell::HttpError& e) {
    fmt::print(stderr, "[{}] \u2717 network error after {}ms: model={} error={}\n", label, elapsed_ms(started),
               request.model, e.what());
    throw shell::Error(fmt::format("LLM request failed: {}", e.what()));
  }
  const long long elapsed = elapsed_ms(started);
  const std::string status = shell::status_text(response.status);
  if (response.status < 200 || response.status > 299) {
    std::string text = quoted_body(std::move(response.body));
    fmt::print(stderr, "[{}] \u2717 {} in {}ms model={}\n            body: {}\n", label, status, elapsed, request.model,
               text);
    // Tested before the general error and at any failing status; the advice then replaces the
    // status and body, which remain in the log.
    if (shell::ascii_lower_case(text).find("out of memory") != std::string::npos)
      throw shell::Error("Local LLM ran out of memory. Try a smaller local model or switch to cloud provider.");
    // Status and body both stay in the message because the batch driver reads them: "413" makes it
    // split, "429" or "rate_limit" makes it retry, and a "try again in 2.5s" gives the wait.
    throw shell::Error(fmt::format("LLM error {}: {}", status, text));
  }

  shell::Json reply;
  try {
    reply = shell::parse_json(response.body);
  } catch (const shell::Error& e) {
    fmt::print(stderr, "[{}] \u2717 invalid JSON response after {}ms model={} error={}\n", label, elapsed,
               request.model, e.what());
    throw;
  }
  std::string usage;
  if (reply.is_object() && reply.contains("usage") && reply["usage"].is_object()) {
    const shell::Json& u = reply["usage"];
    // Negative or non-integer counts are treated as absent. Unsigned values are taken first, so
    // one beyond the signed range isn't forced through int64_t.
    auto count = [&](const char* key) -> std::optional<uint64_t> {
      auto it = u.find(key);
      if (it == u.end() || !it->is_number_integer()) return std::nullopt;
      if (it->is_number_unsigned()) return it->get<uint64_t>();
      int64_t v = it->get<int64_t>();
      return v < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(v));
    };
    auto p = count("prompt_tokens");
    auto c = count("completion_tokens");
    // Counts of 120 and 30 give " tokens=120+30=150". The leading space lets the log lines append
    // it directly, and it stays empty unless both counts are present.
    if (p && c) usage = fmt::format(" tokens={}+{}={}", *p, *c, *p + *c);
  }
  // Must come before the text extraction: a filtered reply can still carry partial text, which
  // would otherwise pass as a finished translation.
  if (auto upstream = content_filter_upstream(reply)) {
    fmt::print(stderr, "[{}] \u2717 content_filter in {}ms model={} upstream={}{}\n", label, elapsed, request.model,
               *upstream, usage);
    throw shell::Error(
        fmt::format("Translation blocked by content filter (upstream: {}). Try a different model \u2014 some upstream "
                    "providers moderate more aggressively than others.",
                    *upstream));
  }
  if (auto text = extract_message_content(reply)) {
    fmt::print(stderr, "[{}] \u2190 {} in {}ms model={}{} content_chars={}\n", label, status, elapsed, request.model,
               usage, text->size());
    return *text;
  }
  // The whole reply goes to the log, while the thrown message stays short.
  fmt::print(stderr,
             "[{}] \u2717 {} in {}ms model={} \u2014 empty content / unexpected shape\n            response: {}\n",
             label, status, elapsed, request.model, shell::write_json(reply));
  throw shell::Error("Unexpected LLM response shape (empty content).");
}

std::vector<std::string> openrouter_translate_batch(const std::string& api_key, const std::string& url,
                                                    const std::vector<std::string>& texts, const std::string& target,
                                                    const std::string& model, double temperature) {
  ChatRequest request;
  request.url = url;
  request.api_key = api_key;
  request.extra_headers = {{"HTTP-Referer", std::string(shell::brand::kWebsite)},
                           {"X-Title", std::string(shell::brand::kProductName)}};
  request.model = model;
  request.messages = messages_of(build_translation_prompts(PromptVariant::Hosted, target, texts));
  request.temperature = temperature;
  request.max_tokens = 7500;
  // Joins the top level of the body and asks the service's routing to pass over the named upstream
  // provider.
  request.extra_body = {{"provider", {{"ignore", {"Azure"}}}}};
  return parse_indexed_translations(post_chat_completion(request), texts.size());
}

std::vector<std::string> local_translate_batch(const std::string& url, const std::vector<std::string>& texts,
                                               const std::string& target, const std::string& model,
                                               double temperature) {
  // Runs before every batch, so a server swapped between two batches is noticed before any prompt
  // is sent. No key is set below, so the request carries no Authorization header.
  check_local_model(url, model);
  ChatRequest request;
  request.url = url;
  request.model = model;
  request.messages = messages_of(build_translation_prompts(PromptVariant::Local, target, texts));
  request.temperature = temperature;
  request.max_tokens = 1024;
  return parse_indexed_translations(post_chat_completion(request), texts.size());
}

}  // namespace translation
