#pragma once
// Asynchronous command calls, queued per page and per lane, and served fairly.
//
// Quick calls (the database, settings, files) and slow calls (those that wait on the network, a
// child process or a long job) run on separate threads, so a hung server never holds the threads
// that quick calls need. Within a lane one page has at most `per_page` calls running, however
// many channels it opened; its other calls wait in its own queue, and a thread that comes free
// takes the next call of the next page in turn, so a page that floods the channel delays another
// page's call by one call at most. The last `kept_free` threads of a lane go only to pages with no
// call of the lane running: pages that each fill their share cannot fill the lane, and a page
// that asks now starts at once. Calls of a closed connection that have not started are cancelled
// (answered at once) and dropped.
//
//   CallScheduler scheduler({.quick = {8, 4, 2}, .slow = {32, 8, 4}, .start_quick = spawn, .start_slow = spawn_slow,
//                            .is_open = [&](uint64_t c) { return hub.is_open(c); }});
//   scheduler.post({.connection = 3, .page = 2, .lane = Lane::Slow, .run = body, .cancel = refuse});
//   scheduler.cancel_connection(3);   // when channel 3 closes
//
// Thread-safe. Calls of connection 0 (local callers) are never cancelled.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace shell {

enum class Lane { Quick, Slow };

struct AsyncCall {
  uint64_t connection = 0;
  uint64_t page = 0;  // the page whose channel made the call (IpcHub's page key); 0 for local callers
  Lane lane = Lane::Quick;
  std::function<void()> run;
  std::function<void()> cancel;  // answers a call that will never run; may be empty
};

struct LaneLimits {
  size_t threads = 1;    // calls of the lane running at once
  size_t per_page = 1;   // of which one page may have
  size_t kept_free = 0;  // threads that only a page with none of the lane's calls running may take
};

struct SchedulerOptions {
  LaneLimits quick;
  LaneLimits slow;
  // Run a task on a thread of the lane; never called for more tasks than the lane's `threads`
  // at once, so a pool of that size never queues.
  std::function<void(std::function<void()>)> start_quick;
  std::function<void(std::function<void()>)> start_slow;
  // Whether a connection is still open; a call of a closed one is cancelled instead of queued.
  // Called with the scheduler's lock held: it must not call back into the scheduler.
  std::function<bool(uint64_t connection)> is_open;
};

// The app's lanes on the runtime's pools: quick calls on its workers, slow ones on its slow lane.
SchedulerOptions runtime_lanes(std::function<bool(uint64_t connection)> is_open);

class CallScheduler {
 public:
  explicit CallScheduler(SchedulerOptions options);
  ~CallScheduler();
  CallScheduler(const CallScheduler&) = delete;
  CallScheduler& operator=(const CallScheduler&) = delete;

  void post(AsyncCall call);
  // Cancels the connection's calls that have not started; running ones finish.
  void cancel_connection(uint64_t connection);
  // Calls queued and not started, over all connections and lanes.
  size_t queued() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with running tasks, which may outlive the scheduler
};

}  // namespace shell
