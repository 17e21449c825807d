// The HTTP client's bounds: the address rule at every hop of a redirect, the time-out of a stalled
// reply, plain http only to loopback, and the cap on a reply's size whether announced or not.
// Redirects run against a stand-in on 127.0.0.1.
// The address a refused hop points at is 0.0.0.0 at the stand-in's port: not a loopback name by
// the rule, yet on this computer, so a hop followed by mistake reaches the stand-in (and counts)
// instead of leaving the machine.

#include "shell/http_client.h"

#include <atomic>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "http_stand_in.h"
#include "support/error_text.h"

namespace {

TEST(HttpClient, EveryRedirectHopKeepsToTheAddressRule) {
  test::StandIn stand_in;
  std::atomic<int> served{0};
  std::string port;
  auto redirect = [&](const std::string& path, const std::function<std::string()>& location) {
    stand_in.server().Get(path, [location](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", location());
    });
  };
  stand_in.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("file", "text/plain");
  });
  redirect("/relative", [] { return "/file"; });
  redirect("/to-localhost", [&] { return "http://localhost:" + port + "/file"; });
  redirect("/to-other-host", [&] { return "http://0.0.0.0:" + port + "/file"; });
  redirect("/to-user-info", [&] { return "http://127.0.0.1@0.0.0.0:" + port + "/file"; });
  redirect("/to-ftp", [] { return "ftp://127.0.0.1/file"; });
  redirect("/second-hop", [] { return "/to-other-host"; });
  const std::string base = stand_in.start();
  port = base.substr(base.rfind(':') + 1);

  struct Case {
    const char* name;
    const char* path;
    std::string error;  // empty: the body "file" arrives
  };
  const std::string refused = "refusing to follow a redirect to ";
  const std::string rule = ": only https (or http on this computer) is allowed";
  const Case kCases[] = {
      {"RelativeHop", "/relative", ""},
      {"LoopbackHop", "/to-localhost", ""},
      {"OtherHost", "/to-other-host", refused + "http://0.0.0.0:" + port + "/file" + rule},
      {"UserInfoIsNoHost", "/to-user-info", refused + "http://127.0.0.1@0.0.0.0:" + port + "/file" + rule},
      {"OtherScheme", "/to-ftp", refused + "ftp://127.0.0.1/file" + rule},
      {"LaterHop", "/second-hop", refused + "http://0.0.0.0:" + port + "/file" + rule},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    served = 0;
    shell::HttpRequest request;
    request.url = base + c.path;
    if (c.error.empty()) {
      EXPECT_EQ(shell::http_get(request).body, "file");
      EXPECT_EQ(served, 1);
      continue;
    }
    EXPECT_EQ(test::error_of([&] { shell::http_get(request); }), c.error);
    EXPECT_EQ(served, 0) << "the refused hop was requested";
  }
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
