// How many threads a recognition run computes with.
//
// ggml's workers meet at a barrier after each step of the model's graph and spin there until the
// last one arrives, so a run moves at the pace of its slowest worker. On a machine busy with other
// work the scheduler sets workers aside for other processes' turns, and each time one is set aside
// the others burn their own turns spinning: threads beyond the idle cores make a run slower, not
// faster. On a quiet machine every core helps. So the run takes the cores that nothing else is
// using, at least one.
//
// How busy the machine is comes from /proc/loadavg: the one-minute average of runnable tasks,
// and the number runnable right now. The average still counts a run of our own that just ended
// (one transcription after another would then find the machine busy with itself); the count of
// this instant misses load that is briefly asleep. The smaller of the two is taken as the others'
// work, so a mistake leans towards the old behaviour of using every core.

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <thread>

#include "media/recognition.h"
#include "shell/owned_fd.h"

namespace media {
namespace {

std::string_view next_field(std::string_view& text) {
  size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  size_t end = text.find_first_of(" \t\n", start);
  std::string_view field = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  return field;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The runnable tasks of others: the smaller of the one-minute average and the tasks runnable now
// less the one reading the file. None when the text is not /proc/loadavg's.
std::optional<double> others_runnable(std::string_view loadavg) {
  std::optional<double> average = number<double>(next_field(loadavg));
  next_field(loadavg);
  next_field(loadavg);
  std::string_view tasks = next_field(loadavg);
  size_t slash = tasks.find('/');
  if (!average || !std::isfinite(*average) || *average < 0 || slash == std::string_view::npos) return std::nullopt;
  std::optional<long> runnable = number<long>(tasks.substr(0, slash));
  if (!runnable || *runnable < 1) return std::nullopt;
  return std::min(*average, static_cast<double>(*runnable - 1));
}

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  unsigned logical = std::thread::hardware_concurrency();
  return logical == 0 ? 4 : static_cast<int>(logical);
}

std::string read_loadavg() {
  shell::OwnedFd fd(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  char buffer[256];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int recognition_threads(int cores, std::string_view loadavg) {
  cores = std::max(cores, 1);
  std::optional<double> busy = others_runnable(loadavg);
  if (!busy) return cores;
  const double idle = static_cast<double>(cores) - std::round(*busy);
  return static_cast<int>(std::clamp(idle, 1.0, static_cast<double>(cores)));
}

int machine_recognition_threads() { return recognition_threads(available_cores(), read_loadavg()); }

}  // namespace media
