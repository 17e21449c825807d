#include "shell/call_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/process.h"
#include "shell/runtime.h"

namespace shell {

namespace {

// One page's calls in a lane, from all of its channels, in arrival order.
struct PageCalls {
  std::deque<AsyncCall> queued;
  size_t running = 0;
};

struct LaneState {
  LaneLimits limits;
  std::function<void(std::function<void()>)> start;
  size_t running = 0;
  std::map<uint64_t, PageCalls> pages;  // only those with calls queued or running
  uint64_t last_served = 0;             // the turn goes on after this page
};

}  // namespace

struct CallScheduler::State : std::enable_shared_from_this<CallScheduler::State> {
  std::function<bool(uint64_t)> is_open;
  mutable std::mutex mu;  // guards both lanes; no task is started or cancelled while it is held
  LaneState quick;
  LaneState slow;

  LaneState& lane(Lane which) { return which == Lane::Quick ? quick : slow; }

  // The next page in turn with a call queued and room to run it, or end(). A page already
  // running a call of the lane leaves the last `kept_free` threads to the others.
  static std::map<uint64_t, PageCalls>::iterator next_in_turn(LaneState& lane) {
    const bool room_beyond_kept = lane.running + lane.limits.kept_free < lane.limits.threads;
    auto eligible = [&](const auto& entry) {
      const PageCalls& calls = entry.second;
      return !calls.queued.empty() && calls.running < lane.limits.per_page && (calls.running == 0 || room_beyond_kept);
    };
    auto after = lane.pages.upper_bound(lane.last_served);
    auto found = std::find_if(after, lane.pages.end(), eligible);
    if (found != lane.pages.end()) return found;
    found = std::find_if(lane.pages.begin(), after, eligible);
    return found == after ? lane.pages.end() : found;
  }

  // Takes as many calls off the queues as the lane has room for; the caller starts them once
  // the lock is released.
  std::vector<std::pair<uint64_t, AsyncCall>> take_startable(LaneState& lane) {
    std::vector<std::pair<uint64_t, AsyncCall>> out;
    while (lane.running < lane.limits.threads) {
      auto it = next_in_turn(lane);
      if (it == lane.pages.end()) break;
      PageCalls& calls = it->second;
      out.emplace_back(it->first, std::move(calls.queued.front()));
      calls.queued.pop_front();
      ++calls.running;
      ++lane.running;
      lane.last_served = it->first;
    }
    return out;
  }

  void start(Lane which, std::vector<std::pair<uint64_t, AsyncCall>>&& calls) {
    LaneState& l = lane(which);
    for (auto& [page, call] : calls) {
      l.start([self = shared_from_this(), which, page = page, connection = call.connection, run = std::move(call.run)] {
        try {
          run();
        } catch (const std::exception& e) {
          fmt::print(stderr, "[tavesh] command task failed: {}\n", e.what());
        } catch (...) {
          fmt::print(stderr, "[tavesh] command task failed\n");
        }
        self->finished(which, page, connection);
      });
    }
  }

  void finished(Lane which, uint64_t page, uint64_t connection) {
    LaneState& l = lane(which);
    std::vector<std::pair<uint64_t, AsyncCall>> next;
    bool page_gone = false;
    {
      std::lock_guard lock(mu);
      --l.running;
      auto it = l.pages.find(page);
      if (it != l.pages.end()) {
        --it->second.running;
        if (it->second.running == 0 && it->second.queued.empty()) l.pages.erase(it);
      }
      next = take_startable(l);
      page_gone = connection != 0 && is_open && !is_open(connection);
    }
    start(which, std::move(next));
    // The call's answer, however large, was built and dropped: nobody could read it. The
    // allocator would keep its memory for good.
    if (page_gone) release_free_memory_when_idle();
  }
};

SchedulerOptions runtime_lanes(std::function<bool(uint64_t)> is_open) {
  SchedulerOptions options;
  // One page may take half of the quick lane and a quarter of the slow one, and a quarter of
  // each (an eighth of the slow one) waits for pages with nothing running there: pages that flood
  // a lane leave room for the page that asks next, and a page's quick calls never wait behind
  // its slow ones.
  const size_t workers = Runtime::worker_threads();
  const size_t slow = Runtime::slow_threads();
  options.quick = {workers, std::max<size_t>(1, workers / 2), workers / 4};
  options.slow = {slow, std::max<size_t>(1, slow / 4), slow / 8};
  options.start_quick = [](std::function<void()> task) { Runtime::get().spawn(std::move(task)); };
  options.start_slow = [](std::function<void()> task) { Runtime::get().spawn_slow(std::move(task)); };
  options.is_open = std::move(is_open);
  return options;
}

CallScheduler::CallScheduler(SchedulerOptions options) : state_(std::make_shared<State>()) {
  state_->is_open = std::move(options.is_open);
  state_->quick.limits = options.quick;
  state_->quick.start = std::move(options.start_quick);
  state_->slow.limits = options.slow;
  state_->slow.start = std::move(options.start_slow);
  for (LaneState* lane : {&state_->quick, &state_->slow}) {
    lane->limits.threads = std::max<size_t>(1, lane->limits.threads);
    lane->limits.per_page = std::clamp<size_t>(lane->limits.per_page, 1, lane->limits.threads);
    lane->limits.kept_free = std::min(lane->limits.kept_free, lane->limits.threads - 1);
  }
}

CallScheduler::~CallScheduler() = default;

void CallScheduler::post(AsyncCall call) {
  const Lane which = call.lane;
  std::vector<std::pair<uint64_t, AsyncCall>> startable;
  std::function<void()> refuse;  // set when the connection has closed: nobody waits for the call
  {
    std::lock_guard lock(state_->mu);
    if (call.connection != 0 && state_->is_open && !state_->is_open(call.connection)) {
      refuse = call.cancel ? std::move(call.cancel) : [] {};
    } else {
      LaneState& lane = state_->lane(which);
      const uint64_t page = call.page;
      lane.pages[page].queued.push_back(std::move(call));
      startable = state_->take_startable(lane);
    }
  }
  if (refuse) return refuse();
  state_->start(which, std::move(startable));
}

void CallScheduler::cancel_connection(uint64_t connection) {
  if (connection == 0) return;
  std::vector<AsyncCall> dropped;
  {
    std::lock_guard lock(state_->mu);
    for (LaneState* lane : {&state_->quick, &state_->slow}) {
      for (auto it = lane->pages.begin(); it != lane->pages.end();) {
        std::deque<AsyncCall>& queued = it->second.queued;
        auto gone = std::stable_partition(queued.begin(), queued.end(),
                                          [&](const AsyncCall& call) { return call.connection != connection; });
        std::move(gone, queued.end(), std::back_inserter(dropped));
        queued.erase(gone, queued.end());
        if (it->second.running == 0 && queued.empty()) it = lane->pages.erase(it);
        else ++it;
      }
    }
  }
  for (AsyncCall& call : dropped)
    if (call.cancel) call.cancel();
  if (dropped.empty()) return;
  dropped.clear();
  dropped.shrink_to_fit();
  // A page that queued thousands of calls, or calls carrying large arguments, and closed should
  // not leave the app that much larger for good.
  release_free_memory_when_idle();
}

size_t CallScheduler::queued() const {
  std::lock_guard lock(state_->mu);
  size_t total = 0;
  for (const LaneState* lane : {&state_->quick, &state_->slow})
    for (const auto& [page, calls] : lane->pages) total += calls.queued.size();
  return total;
}

}  // namespace shell
