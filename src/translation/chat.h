#pragma once
// The transport of the translation pipeline: one chat-completion request and the reading of its
// reply, and the two back ends (the hosted service, the local server) that use it.
//
// Any number of calls may run at once; they share nothing. Every call blocks its thread until
// the reply, a time limit or a failure; failures throw shell::Error with the texts the batch
// driver inspects ("LLM error 429 Too Many Requests: ...").

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/json.h"

namespace translation {

struct ChatRequest {
  std::string url;
  std::optional<std::string> api_key;  // sent as "Authorization: Bearer {}"
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::string model;
  shell::Json messages = shell::Json::array();  // [{"role", "content"}]
  double temperature = 0;
  uint32_t max_tokens = 0;
  shell::Json extra_body;  // its members join the body when it is an object
};

// The reply's message text, trimmed and never empty.
std::string post_chat_completion(const ChatRequest& request);

// "{base}/chat/completions", base from TAVESH_OPENROUTER_BASE_URL or the public API base.
std::string openrouter_chat_url();
// "http://127.0.0.1:{port}/v1/chat/completions", the port of local_llm_port().
std::string local_chat_url();
// The model-list URL of the server that serves `chat_url`.
std::string local_server_url(std::string_view chat_url);

// The upstream provider that refused the reply, when its first choice ended in "content_filter".
std::optional<std::string> content_filter_upstream(const shell::Json& reply);
// The first non-blank text among the message's content, reasoning and the reply's output_text.
std::optional<std::string> extract_message_content(const shell::Json& reply);

// The log label of a request URL: "openrouter", "local-llm" or "llm".
std::string provider_label(std::string_view url);

// The back ends: exactly one translation per text, in order.
std::vector<std::string> openrouter_translate_batch(const std::string& api_key, const std::string& url,
                                                    const std::vector<std::string>& texts, const std::string& target,
                                                    const std::string& model, double temperature);
std::vector<std::string> local_translate_batch(const std::string& url, const std::vector<std::string>& texts,
                                               const std::string& target, const std::string& model, double temperature);

}  // namespace translation
