#pragma once
// One running copy of the app per profile (data folder). The first start holds the profile for
// its whole life; a later start on the same profile asks that copy to bring its window to the
// front, or for the address its page is served at, and ends instead of opening the database a
// second time. Different data folders run side by side.
//
//   shell::ProfileClaim claim = shell::claim_profile(paths.data_dir, {.present = true}, 20s);
//   if (claim.running) { ... tell the learner about the running copy, and end ... }
//   claim.own->serve([&](const shell::HandOverAsk& ask) { ...; return shell::RunningCopy{...}; });
//   claim.own->stop_serving();  // at the quit, before the process ends
//
// The hold is flock(2) on "<data>/instance.lock": the kernel drops it with the process, so a copy
// that crashed or was killed never blocks the next start. Its descriptor is close-on-exec, so a
// child program that outlives the app holds nothing. Later starts are answered on a local socket,
// "<data>/instance.sock", and only for this user. Every read is capped in size and time.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace shell {

// What a later start asks of the running copy.
struct HandOverAsk {
  bool present = false;    // bring the window to the front (a window start); else only the address
  std::string startup_id;  // the desktop's launch id (DESKTOP_STARTUP_ID), when it gave one
};

// What the running copy answers.
struct RunningCopy {
  long pid = 0;
  bool has_window = false;
  std::string address;  // where its page is served, "http://localhost:<port>/#token=…&assetToken=…"
};

// This process's hold on the profile. Not movable: the answering thread refers to it.
class ProfileInstance {
 public:
  using Answer = std::function<RunningCopy(const HandOverAsk&)>;

  ~ProfileInstance();
  ProfileInstance(const ProfileInstance&) = delete;
  ProfileInstance& operator=(const ProfileInstance&) = delete;

  // Answers later starts on a thread of its own, one at a time, until stop_serving; `answer` runs
  // on that thread and must not block. A start that asked before this call waits for its answer.
  void serve(Answer answer);
  // Stops answering and removes the socket; the hold itself lasts until the process ends (or this
  // object goes). A start meanwhile waits for the hold to be free. Safe to call twice.
  void stop_serving();

  struct Parts;
  explicit ProfileInstance(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
};

// Exactly one of the two is set.
struct ProfileClaim {
  std::unique_ptr<ProfileInstance> own;  // this process now holds the profile
  std::optional<RunningCopy> running;    // another copy holds it; its answer
};

// Takes the profile in `data_dir` (made if missing), or asks the copy that holds it. A copy that
// is still starting or already ending is waited for, up to `patience`. Throws Error when the
// folder, the lock file or the socket cannot be made, or "Varnook is already running on this
// profile (process N) and does not answer; ..." when the patience runs out.
ProfileClaim claim_profile(const std::filesystem::path& data_dir, const HandOverAsk& ask,
                           std::chrono::milliseconds patience);

// Holds the profile in `data_dir` (made if missing) for a program that works on its database
// without a window or a page (varnook-invoke), until the returned object goes; it answers nobody,
// so a start meanwhile waits. Throws Error "Varnook is running on this profile (process N); ..."
// when a running copy holds it, or when the folder or the lock file cannot be made.
std::unique_ptr<ProfileInstance> hold_profile(const std::filesystem::path& data_dir);

}  // namespace shell
