/*
 * Tests Finisher, which runs finishing jobs away from the caller and hands their outcomes back.
 * Each job gets a FinishProgress callback. Promises gate the jobs, so the test decides when each
 * one reports and ends. shown_percent follows the newest job that is either announced or has
 * reported progress. wait_until_idle and take_done are then used together to collect the outcomes
 * in start order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/finishing.hpp"

namespace morvelle {
namespace {

// The fields are line, to_stderr and notice, in that order; the same text fills both line and
// notice.
OutcomeTexts told(const std::string& text) { return {text, false, text}; }

// Takes outcomes until `count` have come, waiting for the jobs between tries.
std::vector<OutcomeTexts> take(Finisher& finisher, std::size_t count) {
  std::vector<OutcomeTexts> all;
  // One take_done may return fewer outcomes than expected, so the loop waits and takes again.
  while (all.size() < count) {
    finisher.wait_until_idle();
    for (auto& outcome : finisher.take_done())
      all.push_back(std::move(outcome));
  }
  return all;
}

TEST(Finisher, ShowsTheNewestShownJobsProgressAndHandsOverEveryOutcomeInTurn) {
  Finisher finisher;
  EXPECT_FALSE(finisher.busy());
  EXPECT_EQ(finisher.shown_percent(), std::nullopt);

  std::promise<void> release_first, release_quiet;
  std::promise<void> first_halfway;
  finisher.start(
      [&, gate = release_first.get_future().share()](const FinishProgress& progress) {
        progress(0.5);
        first_halfway.set_value();
        gate.wait();
        return told("eerste");
      },
      true);
  // Waits until the job has called progress before reading the percentage, so the read cannot race
  // the report.
  first_halfway.get_future().wait();
  EXPECT_EQ(finisher.shown_percent(), 50);

  // Work that is not announced (the start-up's) stays out of sight until it reports progress.
  std::promise<void> quiet_reported;
  std::promise<void> report_quiet;
  finisher.start(
      [&, gate = release_quiet.get_future().share(),
       report = report_quiet.get_future().share()](const FinishProgress& progress) {
        report.wait();
        progress(0.257);
        quiet_reported.set_value();
        gate.wait();
        return OutcomeTexts{{}, false, "stil"};
      },
      false);
  // The unannounced job has not reported yet, so the first job's 50 stays shown.
  EXPECT_EQ(finisher.shown_percent(), 50);
  report_quiet.set_value();
  quiet_reported.get_future().wait();
  // 0.257 gives 25.7 %, shown as 25, so the fraction is cut down, not rounded.
  EXPECT_EQ(finisher.shown_percent(), 25) << "the newest shown job, in whole percent";

  finisher.start([](const FinishProgress&) -> OutcomeTexts { throw std::runtime_error("kapot"); }, true);
  // The quiet job is let go before the first one, yet the outcomes below still come in start
  // order.
  release_quiet.set_value();
  release_first.set_value();
  const auto outcomes = take(finisher, 3);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].line, "eerste");
  EXPECT_EQ(outcomes[1].notice, "stil");
  // A job that throws is told, not lost.
  EXPECT_EQ(outcomes[2].line, "Opname afronden mislukt: kapot");
  EXPECT_TRUE(outcomes[2].to_stderr);
  EXPECT_FALSE(finisher.busy());
  EXPECT_EQ(finisher.shown_percent(), std::nullopt);
}

TEST(Finisher, GoingAwayWaitsForTheJobsItRuns) {
  std::atomic<bool> finished{false};
  std::promise<void> started;
  std::promise<void> release;
  std::thread releaser;
  {
    Finisher finisher;
    // The block ends while this job still waits at its gate; only the other thread lets it go, so
    // the job finishes during the Finisher's destruction.
    finisher.start(
        [&, gate = release.get_future().share()](const FinishProgress&) {
          started.set_value();
          gate.wait();
          finished = true;
          return told("klaar");
        },
        true);
    started.get_future().wait();
    releaser = std::thread([&] { release.set_value(); });
  }
  releaser.join();
  EXPECT_TRUE(finished);
}

TEST(FinishingNotice, TellsThePercentage) {
  EXPECT_EQ(finishing_notice(0), "Opname afronden\u2026 0 %");
  EXPECT_EQ(finishing_notice(87), "Opname afronden\u2026 87 %");
}

} // namespace
} // namespace morvelle
