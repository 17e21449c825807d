#pragma once
// An HTTP answer built by a route of the loopback server, before it is written to the socket.

#include <string>
#include <utility>
#include <vector>

namespace shell {

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written in this order
  std::string body;
};

}  // namespace shell
