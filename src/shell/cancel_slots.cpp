/*
 * Hands out shared atomic flags for cancelling work: CancelSlot keeps the flag of its latest
 * start, JobCancels one per job id, with a mutex guarding the slot or map.
 */
#include "shell/shell.h"

namespace shell {

CancelSlot::Guard CancelSlot::start() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  flag_ = flag;
  return Guard(*this, flag);
}

void CancelSlot::cancel() {
  std::lock_guard lock(mu_);
  if (flag_) flag_->store(true);
}

bool CancelSlot::running() const {
  std::lock_guard lock(mu_);
  return flag_ != nullptr;
}

void CancelSlot::release(const CancelFlag& flag) {
  std::lock_guard lock(mu_);
  // A second start() replaces flag_, so a late release of the first flag must leave the newer one
  // in place.
  if (flag_ == flag) flag_.reset();
}

JobCancels::Guard JobCancels::start(const std::string& job_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  flags_[job_id] = flag;
  return Guard(*this, job_id, flag);
}

void JobCancels::cancel(const std::string& job_id) {
  std::lock_guard lock(mu_);
  auto it = flags_.find(job_id);
  if (it != flags_.end()) it->second->store(true);
}

size_t JobCancels::count() const {
  std::lock_guard lock(mu_);
  return flags_.size();
}

std::vector<std::string> JobCancels::ids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(flags_.size());
  for (const auto& entry : flags_) out.push_back(entry.first);
  return out;
}

void JobCancels::release(const std::string& job_id, const CancelFlag& flag) {
  std::lock_guard lock(mu_);
  auto it = flags_.find(job_id);
  // After two starts of job "a" the map holds the second flag; releasing the first erases nothing,
  // and "a" can still be cancelled.
  if (it != flags_.end() && it->second == flag) flags_.erase(it);
}

}  // namespace shell
