#pragma once
// A chat-completion service on 127.0.0.1 for tests and benchmarks: it speaks the hosted
// service's "/chat/completions" and "/models" and the local server's "/v1/chat/completions" and
// "/v1/models". By default it translates every numbered segment of the prompt to "<text> [tr]";
// a test scripts other replies (status, body, delay) per request. It records each request's
// headers and body and the peak number of requests in flight.
//
// Thread safety: requests are served on the server's threads; every member function may be
// called from any thread.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test {

struct ChatReply {
  int status = 200;
  std::string body;  // the whole reply body; empty: the default translation
  std::chrono::milliseconds delay{0};
};

struct ChatRequestSeen {
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// The segment texts of a prompt built by the translation prompts: lines `i: "text"` after the
// "=== SEGMENTS ===" line, inner quotes escaped with a backslash.
inline std::vector<std::string> prompt_segments(const std::string& user_text) {
  std::vector<std::string> out;
  size_t at = user_text.find("=== SEGMENTS ===\n");
  if (at == std::string::npos) return out;
  size_t pos = at + 17;
  while (pos < user_text.size()) {
    size_t end = user_text.find("\"\n", pos);
    if (end == std::string::npos) end = user_text.size() - 1;  // the last line ends in its quote
    size_t open = user_text.find(": \"", pos);
    if (open == std::string::npos || open > end) break;
    std::string text;
    for (size_t i = open + 3; i < end; ++i) {
      if (user_text[i] == '\\' && i + 1 < end && user_text[i + 1] == '"') continue;
      text += user_text[i];
    }
    out.push_back(text);
    pos = end + 2;
  }
  return out;
}

// A chat-completion reply whose message content is `content`.
inline std::string chat_reply_body(const std::string& content) {
  nlohmann::json reply = {
      {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}};
  return reply.dump();
}

// The default answer to a translation request: "<text> [tr]" for every segment.
inline std::string default_translation_body(const std::string& request_body) {
  nlohmann::json request = nlohmann::json::parse(request_body, nullptr, false);
  std::string user;
  if (request.is_object() && request.contains("messages") && request["messages"].is_array())
    for (const auto& m : request["messages"])
      if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_string())
        user = m["content"].get<std::string>();
  nlohmann::json array = nlohmann::json::array();
  std::vector<std::string> texts = prompt_segments(user);
  for (size_t i = 0; i < texts.size(); ++i) array.push_back({{"index", i}, {"translation", texts[i] + " [tr]"}});
  return chat_reply_body(array.dump());
}

class ChatStandIn {
 public:
  using Script = std::function<ChatReply(size_t request_number, const ChatRequestSeen& request)>;

  explicit ChatStandIn(std::vector<std::string> model_ids = {"test-model"}) : model_ids_(std::move(model_ids)) {
    auto chat = [this](const httplib::Request& req, httplib::Response& res) { serve_chat(req, res); };
    auto models = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      if (models_body_) {
        res.status = models_status_;
        res.set_content(*models_body_, "application/json");
        return;
      }
      nlohmann::json data = nlohmann::json::array();
      for (const auto& id : model_ids_) data.push_back({{"id", id}, {"object", "model"}});
      res.set_content(nlohmann::json{{"object", "list"}, {"data", data}}.dump(), "application/json");
    };
    server_.Post("/chat/completions", chat);
    server_.Post("/v1/chat/completions", chat);
    server_.Get("/models", models);
    server_.Get("/v1/models", models);
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  }
  ~ChatStandIn() { stop(); }

  // Starts serving on `port` (0: any free port); returns the base address "http://127.0.0.1:<port>".
  std::string start(int port = 0) {
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      server_.bind_to_port("127.0.0.1", port);
      port_ = port;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    return base();
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  // Every chat request waits this long before its answer.
  void set_latency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mu_);
    latency_ = latency;
  }
  // Replaces the model list's whole reply.
  void set_models_reply(int status, std::string body) {
    std::lock_guard lock(mu_);
    models_status_ = status;
    models_body_ = std::move(body);
  }

  std::vector<ChatRequestSeen> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t request_count() const {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  int peak_in_flight() const {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  void serve_chat(const httplib::Request& req, httplib::Response& res) {
    ChatRequestSeen seen{req.path, {req.headers.begin(), req.headers.end()}, req.body};
    Script script;
    size_t number;
    std::chrono::milliseconds latency;
    {
      std::lock_guard lock(mu_);
      number = seen_.size();
      seen_.push_back(seen);
      script = script_;
      latency = latency_;
      peak_ = std::max(peak_, ++in_flight_);
    }
    ChatReply reply = script ? script(number, seen) : ChatReply{};
    auto delay = reply.delay + latency;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    res.status = reply.status;
    res.set_content(reply.body.empty() && reply.status == 200 ? default_translation_body(req.body) : reply.body,
                    "application/json");
    std::lock_guard lock(mu_);
    --in_flight_;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> model_ids_;
  std::optional<std::string> models_body_;
  int models_status_ = 200;
  Script script_;
  std::chrono::milliseconds latency_{0};
  std::vector<ChatRequestSeen> seen_;
  int in_flight_ = 0;
  int peak_ = 0;
};

}  // namespace test
