// The HTTP client's address rule at every hop of a redirect, against a stand-in on 127.0.0.1.
// The address a refused hop points at is 0.0.0.0 at the stand-in's port: not a loopback name by
// the rule, yet on this computer, so a hop followed by mistake reaches the stand-in (and counts)
// instead of leaving the machine.

#include "shell/http_client.h"

#include <atomic>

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

}  // namespace
