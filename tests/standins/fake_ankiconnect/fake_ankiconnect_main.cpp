// The AnkiConnect stand-in as a program, for trying the commands by hand and for end-to-end runs:
//   fake_ankiconnect [--port 8765] [--version 6]
// It prints "listening on http://127.0.0.1:<port>" once it serves, and runs until killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "standins/fake_ankiconnect/fake_ankiconnect.h"

int main(int argc, char** argv) {
  int port = 8765;
  uint32_t version = 6;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    else if (flag == "--version") version = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else {
      std::fprintf(stderr, "usage: fake_ankiconnect [--port N] [--version N]\n");
      return 2;
    }
  }
  test::FakeAnkiConnect anki;
  anki.set_version(version);
  std::string base = anki.start(port);
  if (base.empty()) {
    std::fprintf(stderr, "fake_ankiconnect: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening on %s\n", base.c_str());
  std::fflush(stdout);
  for (;;) pause();
}
