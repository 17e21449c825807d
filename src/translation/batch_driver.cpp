/*
 * Translates a list of texts by cutting it into batches and running them in waves of parallel
 * threads, with results kept in input order. translate_texts picks the backend, batch size and
 * concurrency and registers the job for cancelling; run_batches then drives the waves and reports
 * progress after each. Every batch goes through translate_batch_with_retry, which waits for the
 * token limiter if there is one, retries rate-limited calls and halves batches that are too large.
 * The limiter, the clock and the cancel flag are shared by all threads of a wave.
 */
#include "translation/batch_driver.h"

#include <charconv>
#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "shell/credentials.h"
#include "shell/events.h"
#include "shell/settings.h"
#include "shell/unicode.h"
#include "translation/chat.h"

namespace translation {
namespace {

using std::chrono::milliseconds;

void check_cancel(const shell::CancelFlag& cancel) {
  if (shell::is_cancelled(cancel)) throw shell::Error("cancelled");
}

void emit_progress(shell::Emitter& events, const TranslateRequest& request, int progress) {
  if (!request.job_id) return;
  try {
    shell::emit_job_progress(events, request.event, *request.job_id, progress);
  } catch (const std::exception&) {
    // A page that went away misses a progress step; the translation goes on.
  }
}

// The first half, then (only when it succeeded) the second, joined in order.
std::vector<std::string> split_in_two(const BatchBackend& backend, const std::vector<std::string>& texts,
                                      TokenWindowLimiter* limiter, shell::Clock& clock,
                                      const shell::CancelFlag& cancel) {
  // Callers split only lists of two or more, so neither half is empty and the recursion ends; 5
  // texts become 2 and 3. Each half re-enters the retry function with its own estimate, attempt
  // count and backoff.
  const size_t h = texts.size() / 2;
  std::vector<std::string> first(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(h));
  std::vector<std::string> second(texts.begin() + static_cast<std::ptrdiff_t>(h), texts.end());
  std::vector<std::string> out = translate_batch_with_retry(backend, first, limiter, clock, cancel);
  std::vector<std::string> rest = translate_batch_with_retry(backend, second, limiter, clock, cancel);
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return out;
}

}  // namespace

// Counts two tokens for every full four bytes, so 10 bytes give 10 / 4 * 2 = 4. Sizes are in
// bytes, which makes multi-byte scripts weigh more per character. The sum is 64-bit and saturates
// instead of wrapping to a small estimate.
uint32_t estimate_tokens(const std::vector<std::string>& texts) {
  uint64_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  uint64_t tokens = bytes / 4 * 2;
  return tokens > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(tokens);
}

// Finds the fewest rounds that `n_parallel` slots allow, then the smallest width that still fits
// them. With 5 batches and 4 slots there are 2 rounds, and a width of 3 gives waves of 3 and 2
// instead of 4 and 1.
size_t local_concurrency(uint64_t n_parallel, size_t batches) {
  if (n_parallel < 2 || batches == 0) return 1;
  const uint64_t rounds = (batches + n_parallel - 1) / n_parallel;
  const uint64_t spread = (batches + rounds - 1) / rounds;
  return static_cast<size_t>(std::min<uint64_t>(n_parallel, spread));
}

// Reads the seconds after the marker up to the next 's': "try again in 1.5s" gives 1500 ms.
// "500ms" leaves "500m", which is refused, and the caller then falls back on its own backoff.
std::optional<milliseconds> retry_hint(std::string_view error) {
  constexpr std::string_view kMarker = "try again in ";
  size_t at = error.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = error.substr(at + kMarker.size());
  size_t s = rest.find('s');
  if (s == std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(0, s);
  number = shell::trim_ascii_white_space(number);
  // from_chars takes no "+" and reads "inf"/"nan", which the rule does not count as numbers.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
  double seconds = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double ms = seconds * 1000;
  // Capping before the cast matters: converting a double too large for int64_t is undefined
  // behaviour.
  if (ms >= static_cast<double>(kBackoffCap.count())) return kBackoffCap;
  return milliseconds(static_cast<int64_t>(ms));
}

// Waits under a second stay in milliseconds (250 is "250ms"); longer ones lose trailing zeros, so
// 1500 is "1.5s" and 2000 is "2s".
std::string format_wait(milliseconds wait) {
  if (wait < std::chrono::seconds(1)) return fmt::format("{}ms", wait.count());
  std::string text = fmt::format("{}.{:03}", wait.count() / 1000, wait.count() % 1000);
  while (text.back() == '0') text.pop_back();
  // The point itself stops the zero-stripping loop, so 10000 goes from "10.000" to "10." and keeps
  // the zero of its whole part.
  if (text.back() == '.') text.pop_back();
  return text + "s";
}

// Blocks until `tokens` fits beside what was admitted during the last window. Each pass starts
// afresh after its sleep, because another thread may have used the freed room meanwhile.
void TokenWindowLimiter::admit(uint32_t tokens, const shell::CancelFlag& cancel) {
  for (;;) {
    milliseconds wait{0};
    {
      std::lock_guard lock(mu_);
      // The time is read under the lock so that entries are appended in time order and the front
      // is the oldest.
      const auto now = clock_.now();
      while (!entries_.empty() && now - entries_.front().first > window_) entries_.pop_front();
      if (entries_.empty()) {
        // A batch larger than the whole window still goes, alone, and leaves no entry behind.
        if (tokens <= capacity_) entries_.emplace_back(now, tokens);
        return;
      }
      uint64_t sum = tokens;
      for (const auto& entry : entries_) sum += entry.second;
      // A batch larger than the capacity never passes here; it waits until the window is empty and
      // leaves by the branch above.
      if (sum <= capacity_) {
        entries_.emplace_back(now, tokens);
        return;
      }
      auto age = std::chrono::duration_cast<milliseconds>(now - entries_.front().first);
      // Sleeps until the oldest entry expires. The extra 100 ms carries it past the edge, as an
      // entry is dropped only when strictly older than the window. With a 60 s window and an
      // oldest entry of 45 s, the wait is 15.1 s.
      wait = std::max(window_ - age, milliseconds(0)) + milliseconds(100);
    }
    // The lock is released by now, so other batches can still be admitted while this one sleeps.
    clock_.sleep_for(wait, cancel);
    check_cancel(cancel);
  }
}

std::vector<std::string> translate_batch_with_retry(const BatchBackend& backend, const std::vector<std::string>& texts,
                                                    TokenWindowLimiter* limiter, shell::Clock& clock,
                                                    const shell::CancelFlag& cancel) {
  const size_t n = texts.size();
  const uint32_t estimate = estimate_tokens(texts);
  // A single text cannot be divided, so it is sent whole whatever its estimate.
  if (estimate > kBatchTokenCap && n != 1) {
    fmt::print(stderr, "[tavesh] pre-split: estimate {} > cap {} ({} + {} items)\n", estimate, kBatchTokenCap, n / 2,
               n - n / 2);
    return split_in_two(backend, texts, limiter, clock, cancel);
  }
  milliseconds backoff = kFirstBackoff;
  for (int attempt = 0;; ++attempt) {
    check_cancel(cancel);
    if (limiter) {
      // Every attempt is admitted anew, so a retry counts against the window again.
      limiter->admit(estimate, cancel);
      check_cancel(cancel);
    }
    std::string error;
    try {
      return backend(texts);
    } catch (const shell::Error& e) {
      // Only shell::Error is examined for a retry or a split; any other exception goes straight to
      // the caller.
      error = e.what();
    }
    // Tested before the rate limit, so an error text containing both numbers leads to a split. A
    // lone text falls through and normally fails below.
    if (error.find("413") != std::string::npos && n >= 2) {
      fmt::print(stderr, "[tavesh] 413 \u2014 splitting batch ({} + {}): {}\n", n / 2, n - n / 2, error);
      return split_in_two(backend, texts, limiter, clock, cancel);
    }
    const bool rate_limited = error.find("429") != std::string::npos || error.find("rate_limit") != std::string::npos;
    // Attempts count from 0, so the backend is called at most kMaxRetries + 1 times for one batch.
    if (!rate_limited || attempt >= kMaxRetries) throw shell::Error(error);
    const milliseconds wait = retry_hint(error).value_or(backoff);
    fmt::print(stderr, "[tavesh] rate-limited (attempt {}/{}), waiting {}: {}\n", attempt + 1, kMaxRetries,
               format_wait(wait), error);
    clock.sleep_for(wait, cancel);
    // The backoff doubles even when the server's hint was used, so a later error without a hint
    // starts from the longer wait.
    backoff = std::min(backoff * 2, kBackoffCap);
  }
}

std::vector<std::string> run_batches(const DriverPlan& plan, shell::Emitter& events, const TranslateRequest& request,
                                     shell::Clock& clock, const shell::CancelFlag& cancel) {
  const auto& texts = request.texts;
  std::vector<std::vector<std::string>> batches;
  // `batch_size` must be above zero or the loop never advances. The last batch takes the
  // remainder: 11 texts in fours make 4, 4 and 3.
  for (size_t i = 0; i < texts.size(); i += plan.batch_size)
    batches.emplace_back(texts.begin() + static_cast<std::ptrdiff_t>(i),
                         texts.begin() + static_cast<std::ptrdiff_t>(std::min(i + plan.batch_size, texts.size())));
  // A concurrency of 0 would keep the wave loop from moving forward.
  const size_t c = std::max<size_t>(plan.concurrency, 1);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> out;
  out.reserve(texts.size());

  for (size_t first = 0; first < batches.size(); first += c) {
    check_cancel(cancel);
    const size_t last = std::min(first + c, batches.size());
    // A batch that fails ends the call, but its wave-mates run to their end: the futures below
    // wait for them when they go out of scope, so no thread outlives what it borrows.
    std::vector<std::future<std::vector<std::string>>> wave;
    for (size_t b = first; b < last; ++b) {
      try {
        // The thread gets its own copy of the batch, but borrows the plan, clock and cancel flag
        // by reference.
        wave.push_back(std::async(std::launch::async, [&plan, &clock, &cancel, batch = batches[b]] {
          return translate_batch_with_retry(plan.backend, batch, plan.limiter, clock, cancel);
        }));
      } catch (const std::exception& e) {
        fmt::print(stderr,
                   "[tavesh] translate_texts task join error: provider={}, batch_index={}, total_batches={}, err={}\n",
                   plan.provider, b, batches.size(), e.what());
        throw shell::Error(e.what());
      }
    }
    // Results are collected in batch order, not in order of completion, which keeps the output
    // aligned with the input. If several batches fail, the first in that order is the one
    // reported.
    for (size_t b = first; b < last; ++b) {
      std::vector<std::string> result;
      try {
        result = wave[b - first].get();
      } catch (const shell::Error& e) {
        fmt::print(stderr,
                   "[tavesh] translate_texts batch error: provider={}, batch_index={}, total_batches={}, err={}\n",
                   plan.provider, b, batches.size(), e.what());
        throw;
      } catch (const std::exception& e) {
        fmt::print(stderr,
                   "[tavesh] translate_texts task join error: provider={}, batch_index={}, total_batches={}, err={}\n",
                   plan.provider, b, batches.size(), e.what());
        throw shell::Error(e.what());
      }
      out.insert(out.end(), std::make_move_iterator(result.begin()), std::make_move_iterator(result.end()));
    }
    // Progress counts texts, not batches: 8 of 11 gives 73. The clamp covers a backend that
    // returns more strings than it was given.
    const long progress = std::lround(100.0 * static_cast<double>(out.size()) / static_cast<double>(texts.size()));
    emit_progress(events, request, static_cast<int>(std::clamp(progress, 0L, 100L)));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print(stderr, "[tavesh] translate_texts ({}): {:.2f}s ({} segments, {} batches, concurrency={}, provider={})\n",
             request.event, seconds, texts.size(), batches.size(), std::min(batches.size(), c), plan.provider);
  return out;
}

std::vector<std::string> translate_texts(const shell::Paths& paths, shell::Emitter& events, shell::JobCancels& cancels,
                                         const TranslateRequest& request, shell::Clock& clock) {
  // An empty request returns before any job is registered or progress sent.
  if (request.texts.empty()) return {};
  std::optional<shell::JobCancels::Guard> job;
  shell::CancelFlag cancel;
  if (request.job_id) {
    // The guard lives in the outer optional, so the job's registration object lasts until this
    // function returns.
    job.emplace(cancels.start(*request.job_id));
    cancel = job->flag();
  }
  emit_progress(events, request, 0);

  DriverPlan plan;
  plan.provider = request.provider;
  std::unique_ptr<TokenWindowLimiter> limiter;
  if (request.provider == "local") {
    plan.backend = [url = local_chat_url(), target = request.target, model = request.model,
                    temperature = request.temperature](const std::vector<std::string>& texts) {
      return local_translate_batch(url, texts, target, model, temperature);
    };
    plan.batch_size = kLocalBatchSize;
    // Rounds up exactly as run_batches cuts the list, so the concurrency is worked out from the
    // real number of batches.
    const size_t batches = (request.texts.size() + kLocalBatchSize - 1) / kLocalBatchSize;
    plan.concurrency = local_concurrency(shell::get_llm_n_parallel(paths), batches);
  } else {
    std::optional<std::string> key = shell::get_openrouter_key();
    if (!key || key->empty()) throw shell::Error("OpenRouter API key not configured. Set it in Settings.");
    plan.backend = [key = *key, url = openrouter_chat_url(), target = request.target, model = request.model,
                    temperature = request.temperature](const std::vector<std::string>& texts) {
      return openrouter_translate_batch(key, url, texts, target, model, temperature);
    };
    limiter = std::make_unique<TokenWindowLimiter>(clock);
    // The plan only borrows the limiter. That holds because run_batches waits for its threads even
    // when it throws, so none can use the limiter after it is destroyed here.
    plan.limiter = limiter.get();
  }
  return run_batches(plan, events, request, clock, cancel);
}

// The request is taken by value, so setting the event name leaves the caller's copy alone.
std::vector<std::string> translate_segments(const shell::Paths& paths, shell::Emitter& events,
                                            shell::JobCancels& cancels, TranslateRequest request) {
  request.event = "translation-progress";
  return translate_texts(paths, events, cancels, request);
}

}  // namespace translation
