/*
 * Backs the media tests with real files, shell scripts and a local HTTP server rather than mocks.
 * FakeBinDir redirects TAVESH_BIN_DIR for its lifetime, and media_files() works out its paths once
 * per process, running the generator script only when the environment names no ready-made folder.
 * StandIn runs its server on a thread of its own, so handlers share Impl with the test: an atomic
 * counts requests, and a mutex with a condition variable holds stalled bodies until release().
 */
#include "media_fixtures.h"

#include <httplib.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "media/conversion.h"
#include "media/media.h"
#include "shell/child_process.h"

namespace media_test {

FakeBinDir::FakeBinDir() {
  const char* old = std::getenv("TAVESH_BIN_DIR");
  // An empty old_ stands for both unset and set to empty, so the destructor restores either as
  // unset.
  old_ = old ? old : "";
  ::setenv("TAVESH_BIN_DIR", dir_.path().c_str(), 1);
}

FakeBinDir::~FakeBinDir() {
  if (old_.empty()) ::unsetenv("TAVESH_BIN_DIR");
  else ::setenv("TAVESH_BIN_DIR", old_.c_str(), 1);
}

void FakeBinDir::add(const std::string& name, const std::string& script_body) {
  fs::path path = dir_.path() / name;
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before it is made executable. Adding a name again truncates and replaces the script.
  std::ofstream(path) << "#!/bin/sh\n" << script_body;
  fs::permissions(path, fs::perms::owner_all);
}

void run_or_fail(const std::string& name, const std::vector<std::string>& args) {
  auto out = shell::ChildProcesses::run({.name = name, .args = args});
  ASSERT_TRUE(out.status.success()) << name << ": " << out.err;
}

const MediaFiles& media_files() {
  static MediaFiles files = [] {
    fs::path d;
    const char* made = std::getenv("VARNOOK_MEDIA_FIXTURES");  // CTest's set-up test made them
    if (made && *made) {
      d = made;
    } else {
      static TempDir* dir = new TempDir();
      d = dir->path() / "media";
      run_or_fail("sh", {MAKE_MEDIA_FIXTURES, d.string(), MAKE_TEST_WHISPER_MODEL});
    }
    return MediaFiles{d / "speech.wav", d / "video.mp4", d / "speech.m4a",   d / "silent.mp4",
                      d / "clip8.mp4",  d / "clip3.mp4", d / "ggml-test.bin"};
  }();
  return files;
}

bool process_alive(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A pidfd turns readable when its process ends, even before it is reaped, so a zombie counts as
  // gone. The zero timeout makes poll return at once: 0 means still running.
  int r = ::poll(&p, 1, 0);
  ::close(fd);
  return r == 0;
}

std::vector<std::string> private_temp_files() {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a folder that can't be opened yields an end iterator, thus an empty list instead of
  // an exception.
  for (const auto& entry : fs::directory_iterator(media::private_temp_dir(), ec))
    names.push_back(entry.path().filename().string());
  return names;
}

struct StandIn::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> requests{0};
};

StandIn::StandIn() : impl_(std::make_unique<Impl>()) {
  impl_->server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    ++impl_->requests;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  // The socket listens from the bind on: a request made before the accept loop runs waits in the backlog.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() before the accept loop runs would be lost and the join would hang: wait for the loop.
  while (!impl_->server.is_running()) std::this_thread::yield();
}

StandIn::~StandIn() {
  // Stalled providers must wake first: the join waits for listen to return, which in turn waits
  // for the workers still serving requests.
  release();
  impl_->server.stop();
  impl_->thread.join();
}

std::string StandIn::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void StandIn::serve_file(const std::string& path, std::string body, std::string content_type) {
  impl_->server.Get(path,
                    [body = std::move(body), content_type = std::move(content_type)](
                        const httplib::Request&, httplib::Response& res) { res.set_content(body, content_type); });
}

void StandIn::serve_status(const std::string& path, int status) {
  impl_->server.Get(path, [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content("no such file", "text/plain");
  });
}

void StandIn::serve_stalling(const std::string& path, std::string first_chunk, size_t total) {
  Impl* impl = impl_.get();
  impl_->server.Get(
      path, [impl, first_chunk = std::move(first_chunk), total](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "application/octet-stream",
                                 [impl, first_chunk](size_t offset, size_t, httplib::DataSink& sink) {
                                   // offset counts the body bytes already sent: the first call
                                   // writes the chunk, the next waits for release() and returns
                                   // false, which ends the response short of total.
                                   if (offset == 0) return sink.write(first_chunk.data(), first_chunk.size());
                                   std::unique_lock lock(impl->mu);
                                   impl->cv.wait(lock, [impl] { return impl->released; });
                                   return false;
                                 });
      });
}

void StandIn::release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

int StandIn::requests() const { return impl_->requests.load(); }

}  // namespace media_test
