#pragma once
// The pieces of the batch driver: batching arithmetic, the rate-limit retry with its back-off and
// splitting, and the hosted service's token window. translate_texts (translation.h) puts them
// together; they are apart so their rules can be shown one by one.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "translation/translation.h"

namespace translation {

inline constexpr size_t kHostedBatchSize = 8;
inline constexpr size_t kLocalBatchSize = 16;
inline constexpr size_t kHostedConcurrency = 2;
inline constexpr uint32_t kBatchTokenCap = 4000;
inline constexpr int kMaxRetries = 4;
inline constexpr std::chrono::milliseconds kFirstBackoff{500};
inline constexpr std::chrono::milliseconds kBackoffCap{30'000};

// Texts' UTF-8 bytes / 4 * 2, saturating at the 32-bit maximum.
uint32_t estimate_tokens(const std::vector<std::string>& texts);

// Batches in flight on the local server: the fewest that finish in as many rounds as
// `n_parallel` would.
size_t local_concurrency(uint64_t n_parallel, size_t batches);

// The wait a rate-limit text asks for ("... try again in 2.5s" gives 2,500 ms), cut to 30 s.
std::optional<std::chrono::milliseconds> retry_hint(std::string_view error);

// "500ms", "1s", "2.5s".
std::string format_wait(std::chrono::milliseconds wait);

// At most `capacity` estimated tokens admitted in any `window` for one call. Admission takes
// whoever finds room first; the mutex is held only for the queue operations, never across a wait.
class TokenWindowLimiter {
 public:
  explicit TokenWindowLimiter(shell::Clock& clock, std::chrono::milliseconds window = std::chrono::seconds(60),
                              uint32_t capacity = 60'000)
      : clock_(clock), window_(window), capacity_(capacity) {}

  // Waits until `tokens` fit, then records them. A set `cancel` ends the wait with "cancelled".
  void admit(uint32_t tokens, const shell::CancelFlag& cancel);

 private:
  shell::Clock& clock_;
  const std::chrono::milliseconds window_;
  const uint32_t capacity_;
  std::mutex mu_;
  std::deque<std::pair<shell::Clock::TimePoint, uint32_t>> entries_;
};

// One request to a back end: exactly one translation per text or a shell::Error.
using BatchBackend = std::function<std::vector<std::string>(const std::vector<std::string>& texts)>;

// The batch's translations: split before sending above the token cap, split on a "413", retried
// on "429"/"rate_limit" up to four times with back-off. `limiter` may be null (local server).
std::vector<std::string> translate_batch_with_retry(const BatchBackend& backend, const std::vector<std::string>& texts,
                                                    TokenWindowLimiter* limiter, shell::Clock& clock,
                                                    const shell::CancelFlag& cancel);

// The driver with its back end chosen: batches of `batch_size` in waves of `concurrency`.
struct DriverPlan {
  BatchBackend backend;
  size_t batch_size = kHostedBatchSize;
  size_t concurrency = kHostedConcurrency;
  TokenWindowLimiter* limiter = nullptr;
  std::string provider;  // for the log lines
};
std::vector<std::string> run_batches(const DriverPlan& plan, shell::Emitter& events, const TranslateRequest& request,
                                     shell::Clock& clock, const shell::CancelFlag& cancel);

}  // namespace translation
