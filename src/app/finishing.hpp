#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/outcome_texts.hpp"
#include "core/ports.hpp"
#include "core/recording_outcome.hpp"

namespace morvelle {

// What the window shows while a recording is being finished.
std::string finishing_notice(int percent);

// How long the end of a recording's sound file may wait for its disk: as long as the encoder's
// least, far more than the two seconds of sound the tap holds need on any working disk.
inline constexpr auto kSoundFileDeadline = std::chrono::seconds(30);

// Ends a recording's sound file (nothing when there is none) within `deadline`; the cause to tell
// when its disk did not take the rest in time.
std::optional<std::string> end_sound_file(TapEnd& end, Nanos deadline);

// Finishes `session` and tells how it ended, with `cause` as the reason it ended early unless the
// recorder knows a more exact one. For a finishing thread.
OutcomeTexts finish_session(RecordingSession& session, std::optional<std::string> cause,
                            const FinishProgress& progress);

// Runs the slow ends of recordings (and the recovery at start-up) beside the event loop, each on a
// thread of its own, and hands their outcomes back to the event loop, which tells them. Its own
// calls are for the event-loop thread; its destructor waits for every job, which the jobs' own
// deadlines keep short.
class Finisher {
public:
  using Work = std::function<OutcomeTexts(const FinishProgress& progress)>;

  Finisher() = default;
  ~Finisher();
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  // Starts `work`. An announced job is shown from its start; another only once it tells progress.
  void start(Work work, bool announced);
  // The outcomes of the jobs that ended since the last call, in the order they were started.
  std::vector<OutcomeTexts> take_done();
  // Whether a job runs, or has ended with an outcome not yet taken.
  bool busy() const;
  // How far the newest job that is shown has come, in whole percent; none when none is shown.
  std::optional<int> shown_percent() const;
  // Blocks until every job has ended.
  void wait_until_idle();

private:
  struct Job {
    std::thread thread;
    bool announced = false;
    std::optional<double> progress;
    std::optional<OutcomeTexts> outcome; // set once the job has ended
  };

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<std::unique_ptr<Job>> jobs_;
};

} // namespace morvelle
