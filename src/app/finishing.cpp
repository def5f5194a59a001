/*
 * Runs recording finishes beside the event loop, each on its own thread. start() lists a job under
 * the mutex, and its thread then reports clamped progress and, as its last act, stores an outcome
 * and wakes waiters. take_done() removes ended jobs and joins their threads outside the lock, and
 * shown_percent() reads the newest shown job. The destructor waits for every outcome before it
 * joins the remaining threads.
 */
#include "app/finishing.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "common/console.hpp"

namespace morvelle {

namespace {

constexpr double kPercent = 100.0;
constexpr const char* kFinishFaultPrefix = "Opname afronden mislukt: ";
constexpr const char* kUnknownFault = "onbekende fout";

OutcomeTexts fault_texts(const std::string& what) {
  const std::string text = kFinishFaultPrefix + what;
  return {text, true, text};
}

} // namespace

std::optional<std::string> end_sound_file(TapEnd& end, Nanos deadline) {
  if (!end) return std::nullopt;
  // The tap end is swapped out before it is called, so a second call finds it empty and returns
  // nothing.
  auto ended = std::exchange(end, TapEnd{})(deadline);
  if (ended) return std::nullopt;
  print_error_line("Audio-opname afsluiten mislukt: " + ended.error().to_string());
  return ended.error().to_string();
}

std::string finishing_notice(int percent) { return "Opname afronden\u2026 " + std::to_string(percent) + " %"; }

OutcomeTexts finish_session(RecordingSession& session, std::optional<std::string> cause,
                            const FinishProgress& progress) {
  auto finished = session.finish(progress);
  // The early-end cause is attached only to a finish that succeeded, has no fault of its own and
  // is not too short.
  if (finished && cause && !finished->fault && !finished->too_short) finished->fault = std::move(cause);
  return finished ? recording_outcome_texts(*finished) : finish_failure_texts(finished.error());
}

Finisher::~Finisher() {
  wait_until_idle();
  for (auto& job : jobs_)
    if (job->thread.joinable()) job->thread.join();
}

void Finisher::start(Work work, bool announced) {
  auto job = std::make_unique<Job>();
  job->announced = announced;
  Job* raw = job.get();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  // The job is listed before its thread starts, so busy() is true at once; raw stays valid because
  // take_done() erases a job only after its outcome is set.
  raw->thread = std::thread([this, raw, work = std::move(work)] {
    const FinishProgress progress = [this, raw](double done) {
      std::lock_guard lock(mutex_);
      raw->progress = std::clamp(done, 0.0, 1.0);
    };
    OutcomeTexts outcome;
    // Nothing a finish throws may end the program or leave its outcome untold.
    try {
      outcome = work(progress);
    } catch (const std::exception& fault) {
      outcome = fault_texts(fault.what());
    } catch (...) {
      outcome = fault_texts(kUnknownFault);
    }
    std::lock_guard lock(mutex_);
    raw->outcome = std::move(outcome);
    ended_.notify_all();
  });
}

std::vector<OutcomeTexts> Finisher::take_done() {
  std::vector<std::unique_ptr<Job>> ended;
  std::vector<OutcomeTexts> outcomes;
  {
    std::lock_guard lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if ((*it)->outcome) {
        outcomes.push_back(std::move(*(*it)->outcome));
        ended.push_back(std::move(*it));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each has set its outcome as its last act, so these joins are short.
  for (auto& job : ended)
    job->thread.join();
  return outcomes;
}

bool Finisher::busy() const {
  std::lock_guard lock(mutex_);
  return !jobs_.empty();
}

std::optional<int> Finisher::shown_percent() const {
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
    const Job& job = **it;
    // Skips ended jobs and unannounced jobs that have told no progress; an announced job with no
    // progress yet shows 0. For example, progress 0.999 floors to 99, so 100 shows only at exactly
    // 1.0.
    if (job.outcome || (!job.announced && !job.progress)) continue;
    return static_cast<int>(std::floor(job.progress.value_or(0.0) * kPercent));
  }
  return std::nullopt;
}

void Finisher::wait_until_idle() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->outcome.has_value(); });
  });
}

} // namespace morvelle
