#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "http_stand_in.h"
#include "shell/credentials.h"
#include "shell/http_client.h"
#include "support/error_text.h"

namespace {

using test::error_of;

class ServiceKey : public ::testing::Test {
 protected:
  void SetUp() override { shell::use_credential_store(shell::make_memory_credential_store()); }
  void TearDown() override { ::unsetenv("TAVESH_OPENROUTER_BASE_URL"); }
};

TEST_F(ServiceKey, EmptyKeyRemovesAndBlankKeyIsNotAKey) {
  shell::save_openrouter_key("");
  EXPECT_FALSE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::nullopt);

  shell::save_openrouter_key("   ");
  EXPECT_FALSE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::optional<std::string>("   "));
  shell::save_openrouter_key("\u00A0\u3000");  // NBSP and the ideographic space are white space too
  EXPECT_FALSE(shell::has_openrouter_key());

  shell::save_openrouter_key(" sk-or-1 ");
  EXPECT_TRUE(shell::has_openrouter_key());
  EXPECT_EQ(shell::get_openrouter_key(), std::optional<std::string>(" sk-or-1 "));
  shell::save_openrouter_key("");
  EXPECT_FALSE(shell::has_openrouter_key());
}

TEST_F(ServiceKey, LengthLimitIsCountedInUtf16Units) {
  EXPECT_EQ(error_of([] { shell::save_openrouter_key(std::string(1280, 'k')); }), "no error");
  EXPECT_EQ(error_of([] { shell::save_openrouter_key(std::string(1281, 'k')); }),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  std::string astral;
  for (int i = 0; i < 641; ++i) astral += "\U0001F511";  // two UTF-16 units each
  EXPECT_NE(error_of([&] { shell::save_openrouter_key(astral); }), "no error");
}

TEST_F(ServiceKey, ValidateMapsTheStatusCodes) {
  test::StandIn stand_in;
  std::string seen_auth;
  stand_in.server().Get("/api/v1/key", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    const std::string key = seen_auth.substr(7);
    res.status = key == "good" ? 200 : key == "bad" ? 401 : key == "weak" ? 403 : key == "empty" ? 204 : 500;
  });
  std::string base = stand_in.start() + "/api/v1///";
  ::setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"good", "no error"},
      {"bad", "Invalid API key \u2014 check it and try again."},
      {"weak", "API key lacks permission. Check your OpenRouter account."},
      {"empty", "OpenRouter returned HTTP 204 \u2014 try again later."},
      {"other", "OpenRouter returned HTTP 500 \u2014 try again later."},
  };
  for (const auto& [key, expected] : cases) {
    const std::string& sent = key;  // a lambda cannot capture a structured binding under clang 14
    EXPECT_EQ(error_of([&] { shell::validate_openrouter_key(sent); }), expected) << key;
  }
  EXPECT_EQ(seen_auth, "Bearer other");
  EXPECT_EQ(shell::get_openrouter_key(), std::nullopt);  // validating stores nothing
}

TEST_F(ServiceKey, ControlCharactersAreRefusedBeforeAnyRequest) {
  test::StandIn stand_in;
  int requests = 0;
  stand_in.server().Get("/key", [&](const httplib::Request&, httplib::Response& res) { ++requests; });
  std::string base = stand_in.start();
  ::setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);
  for (const std::string& key :
       std::vector<std::string>{"a\r\nX-Evil: 1", "tab\tkey", std::string("nul\0key", 7), "del\x7f"})
    EXPECT_EQ(error_of([&] { shell::validate_openrouter_key(key); }),
              "Network error: the key contains control characters");
  EXPECT_EQ(requests, 0);
}

TEST_F(ServiceKey, NoServerIsANetworkError) {
  std::string base;
  {
    test::StandIn closed;
    base = closed.start();
  }
  ::setenv("TAVESH_OPENROUTER_BASE_URL", base.c_str(), 1);
  EXPECT_EQ(error_of([] { shell::validate_openrouter_key("k"); }).rfind("Network error: ", 0), 0u);
}

TEST(HttpClient, StalledReplyEndsAtTheTimeOut) {
  test::StandIn stand_in;
  std::promise<void> release;
  auto released = release.get_future().share();
  stand_in.server().Get("/slow", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.status = 200;
  });
  shell::HttpRequest req;
  req.url = stand_in.start() + "/slow";
  req.total_timeout_ms = 200;
  EXPECT_THROW(shell::http_get(req), shell::HttpError);
  release.set_value();
}

TEST(HttpClient, PlainHttpOnlyForLoopback) {
  shell::HttpRequest req;
  req.url = "http://example.invalid/x";
  EXPECT_THROW(shell::http_get(req), shell::HttpError);
  EXPECT_TRUE(shell::is_loopback_url("http://127.0.0.1:9/x"));
  EXPECT_TRUE(shell::is_loopback_url("http://[::1]:9/x"));
  EXPECT_TRUE(shell::is_loopback_url("http://localhost/x"));
  EXPECT_FALSE(shell::is_loopback_url("http://127.0.0.1.evil.example/x"));
}

TEST(HttpClient, ReplyAboveTheCapIsRefused) {
  test::StandIn stand_in;
  stand_in.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  shell::HttpRequest req;
  req.url = stand_in.start() + "/big";
  req.max_body_bytes = 4096;
  EXPECT_THROW(shell::http_get(req), shell::HttpError);
  req.max_body_bytes = 5000;
  EXPECT_EQ(shell::http_get(req).body.size(), 5000u);
}

// The body never comes: only a refusal at the headers ends the request before its deadline.
TEST(HttpClient, AnnouncedLengthAboveTheCapIsRefusedBeforeTheBody) {
  test::StandIn stand_in;
  std::promise<void> release;
  auto released = release.get_future().share();
  stand_in.server().Get("/huge", [released](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1'000'000'000, "application/json", [released](size_t, size_t, httplib::DataSink& sink) {
      sink.write("[", 1);
      released.wait();
      return false;
    });
  });
  shell::HttpRequest req;
  req.url = stand_in.start() + "/huge";
  req.max_body_bytes = 4096;
  req.decode_content = false;
  req.total_timeout_ms = 60'000;
  shell::HttpError::Kind kind = shell::HttpError::Kind::Other;
  try {
    shell::http_get(req);
  } catch (const shell::HttpError& e) {
    kind = e.kind;
  }
  EXPECT_EQ(kind, shell::HttpError::Kind::TooLarge);
  release.set_value();
}

}  // namespace

namespace {

TEST(FileCredentialStore, RoundTripInOnePrivateFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnook-cred-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  auto store = shell::make_file_credential_store(dir);
  EXPECT_EQ(store->get("com.tollenvaart.varnook", "openrouter_api_key"), std::nullopt);
  store->set("com.tollenvaart.varnook", "openrouter_api_key", "sk-1");
  store->set("com.tollenvaart.varnook", "sync_secret_key", "peer");
  EXPECT_EQ(shell::make_file_credential_store(dir)->get("com.tollenvaart.varnook", "openrouter_api_key"),
            std::optional<std::string>("sk-1"));
  EXPECT_EQ(std::filesystem::status(dir / "credentials.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  store->remove("com.tollenvaart.varnook", "openrouter_api_key");
  store->remove("com.tollenvaart.varnook", "openrouter_api_key");
  EXPECT_EQ(store->get("com.tollenvaart.varnook", "openrouter_api_key"), std::nullopt);
  EXPECT_EQ(store->get("com.tollenvaart.varnook", "sync_secret_key"), std::optional<std::string>("peer"));
  std::filesystem::remove_all(dir);
}

}  // namespace
