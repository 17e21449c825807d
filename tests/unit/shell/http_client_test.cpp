// The HTTP client's bounds: the time-out of a stalled reply, plain http only to loopback, and
// the cap on a reply's size whether announced or not.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "http_stand_in.h"
#include "shell/http_client.h"

namespace {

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
