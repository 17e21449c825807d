#pragma once
// The shell's core, which every subsystem needs: the one error type, events to the front end,
// the application's folders, cancel flags and the blocking pool.
//
// Subsystem code takes plain C++ values and the states it needs, returns a value or throws
// `Error` with the text the user sees, and emits events through `Emitter` with the helpers of
// shell/events.h. Each further service has a header of its own (shell/child_process.h,
// shell/settings.h, ...), so a change to one rebuilds only its users. Nothing here includes
// JSON or GTK headers.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// The one exception type that crosses into the command table; what() is the user's text.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sends named events to the front end. Thread-safe: any thread may emit.
// `payload_json` is one JSON value as text (an object, a string, null ...); subsystems call the
// helpers of shell/events.h, which write it.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

// Ignores every event; for callers that have nobody to tell.
class NullEmitter final : public Emitter {
 public:
  void emit(std::string_view, std::string) override {}
};

// The application's folders, resolved once from the environment. A value, so tests build their own.
struct Paths {
  std::filesystem::path data_dir;       // ${XDG_DATA_HOME:-~/.local/share}/com.tollenvaart.varnook
  std::filesystem::path cache_dir;      // ${XDG_CACHE_HOME:-~/.cache}/com.tollenvaart.varnook
  std::filesystem::path exe_dir;        // folder of the running executable
  std::filesystem::path resources_dir;  // <exe dir>/resources, else <exe dir>/../share/varnook/resources

  // Reads XDG_DATA_HOME, XDG_CACHE_HOME and HOME; creates nothing.
  static Paths from_environment();
};

// A cancel flag shared between a running job and its cancel command. Only goes false -> true.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline bool is_cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

// One kind of download's cancel slot. A newer download takes the slot over; a download that
// ends clears the slot only while it still holds its own flag, so the newer one stays cancellable.
class CancelSlot {
 public:
  class Guard {
   public:
    Guard(CancelSlot& slot, CancelFlag flag) : slot_(&slot), flag_(std::move(flag)) {}
    Guard(Guard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)), flag_(std::move(other.flag_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (slot_) slot_->release(flag_);
    }
    const CancelFlag& flag() const { return flag_; }
    bool cancelled() const { return is_cancelled(flag_); }

   private:
    CancelSlot* slot_;
    CancelFlag flag_;
  };

  // Puts a fresh flag (false) in the slot, replacing any older one.
  Guard start();
  // Sets the running download's flag, if any. Never fails, never waits.
  void cancel();
  bool running() const;

 private:
  void release(const CancelFlag& flag);
  mutable std::mutex mu_;
  CancelFlag flag_;
};

// Cancel flags of running jobs (transcriptions, translations), keyed by the front end's job id.
// A second run under one id replaces the flag; the entry is erased only by the run that owns it.
class JobCancels {
 public:
  class Guard {
   public:
    Guard(JobCancels& map, std::string job_id, CancelFlag flag)
        : map_(&map), job_id_(std::move(job_id)), flag_(std::move(flag)) {}
    Guard(Guard&& other) noexcept
        : map_(std::exchange(other.map_, nullptr)), job_id_(std::move(other.job_id_)), flag_(std::move(other.flag_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (map_) map_->release(job_id_, flag_);
    }
    const CancelFlag& flag() const { return flag_; }
    bool cancelled() const { return is_cancelled(flag_); }

   private:
    JobCancels* map_;
    std::string job_id_;
    CancelFlag flag_;
  };

  Guard start(const std::string& job_id);
  // Sets the flag registered under `job_id`; an unknown id changes nothing.
  void cancel(const std::string& job_id);
  size_t count() const;
  // The ids of the jobs started and not yet ended, in order.
  std::vector<std::string> ids() const;

 private:
  void release(const std::string& job_id, const CancelFlag& flag);
  mutable std::mutex mu_;
  std::map<std::string, CancelFlag> flags_;
};

void post_blocking(std::function<void()> work);

// True on a thread that may block (the slow lane's, the blocking pool's).
bool may_block_here();

// Runs `work` on the blocking pool and waits for its result on the calling thread; on a thread
// that may block, runs it right there instead of taking a second thread while this one waits.
// For CPU-bound or blocking work (recognition, parsing, hashing) called from async commands.
template <class Fn>
auto run_blocking(Fn work) -> decltype(work()) {
  if (may_block_here()) return work();
  using Result = decltype(work());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
  auto result = task->get_future();
  post_blocking([task] { (*task)(); });
  return result.get();  // rethrows what the work threw
}

}  // namespace shell
