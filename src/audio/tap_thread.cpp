/*
 * Runs the writer side of the tap. start builds the file writer and the tap, then launches a
 * thread that loops in run, emptying the ring into the writer without holding the lock. The mutex
 * guards only the hand-off flags: stop_, the drain tickets, ended_ and let_go_. The ring is shared
 * with the producer without it. Shutdown takes one of three paths: finish joins and then closes
 * the file, finish_within gives up after a deadline, and let_go leaves the thread to close the
 * file and delete the tap itself.
 */
#include "audio/tap_thread.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace morvelle {

namespace {

// How often the writer looks into the ring; the ring holds far more than this much sound.
constexpr std::chrono::milliseconds kWriterPoll{10};

} // namespace

Result<std::unique_ptr<TapThread>> TapThread::start(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                    std::uint16_t channels, std::size_t ring_values,
                                                    TapWriter::FileWrite write, bool wait_when_full) {
  auto writer = TapWriter::create(path, std::move(write));
  if (!writer) return fail(std::move(writer.error()));
  std::unique_ptr<TapThread> tap(new TapThread(std::move(*writer), sample_rate, channels, ring_values, wait_when_full));
  // The thread gets a raw pointer. The returned unique_ptr still owns the tap unless let_go later
  // hands ownership to this thread.
  tap->thread_ = std::thread([raw = tap.get()] { raw->run(); });
  return tap;
}

TapThread::TapThread(TapWriter writer, std::uint32_t sample_rate, std::uint16_t channels, std::size_t ring_values,
                     bool wait_when_full)
    : writer_(std::move(writer)), sample_rate_(std::max<std::uint32_t>(sample_rate, 1)),
      channels_(std::max<std::uint16_t>(channels, 1)), ring_(ring_values), wait_when_full_(wait_when_full) {}

TapThread::~TapThread() { finish(); }

void TapThread::write_waiting() {
  // Reads until the ring is empty; each read hands one contiguous run of values to the writer's
  // buffer.
  while (ring_.read([&](const float* values, std::size_t n) { writer_.append(std::span<const float>(values, n)); }) >
         0) {
  }
}

void TapThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    lock.unlock();
    write_waiting();
    lock.lock();
    // Drain requests are tickets. asked is taken before unlocking, so one write and flush answer
    // every request made up to then: asked 3 with done 1 serves tickets 2 and 3 at once, and later
    // requests wait for the next round.
    if (drain_done_ < drain_asked_) {
      const std::uint64_t asked = drain_asked_;
      lock.unlock();
      write_waiting();
      writer_.flush();
      lock.lock();
      drain_done_ = asked;
      wake_.notify_all();
    }
    if (stop_) break;
    // The producer never signals, so this 10 ms timeout is what picks up newly appended samples.
    wake_.wait_for(lock, kWriterPoll, [&] { return stop_ || drain_done_ < drain_asked_; });
  }
  lock.unlock();
  write_waiting();
  writer_.flush();
  lock.lock();
  ended_ = true;
  wake_.notify_all();
  // A normal finish joins this thread; only after let_go does the thread clean up after itself.
  if (!let_go_) return;
  lock.unlock();
  // The owner gave up waiting; the last one here frees the tap.
  thread_.detach();
  close_file();
  delete this;
}

void TapThread::drain() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return;
  const std::uint64_t ticket = ++drain_asked_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return drain_done_ >= ticket; });
}

void TapThread::close_file() {
  // The silence that stands for sound lost at the end keeps the file's length.
  constexpr std::size_t kZeroBlock = 1024;
  const std::array<float, kZeroBlock> zeros{};
  // Owed silence goes out in blocks of at most 1024 zeros, so 2500 owed values become 1024, 1024
  // and 452.
  for (; gap_pending_ > 0; gap_pending_ -= std::min<std::uint64_t>(gap_pending_, kZeroBlock))
    writer_.append(std::span<const float>(zeros.data(), std::min<std::uint64_t>(gap_pending_, kZeroBlock)));
  writer_.close();
}

TapThread::Losses TapThread::finish() {
  if (thread_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Only after the join is writer_ touched from this side again.
    close_file();
  }
  return losses_;
}

std::optional<TapThread::Losses> TapThread::finish_within(Nanos deadline) {
  if (!thread_.joinable()) return losses_;
  {
    std::unique_lock lock(mutex_);
    stop_ = true;
    wake_.notify_all();
    // On timeout stop_ stays set and the thread stays joinable, so the caller can still call
    // finish or let_go.
    if (!wake_.wait_for(lock, deadline, [&] { return ended_; })) return std::nullopt;
  }
  return finish();
}

void TapThread::let_go(std::unique_ptr<TapThread> tap) {
  if (!tap) return;
  {
    const std::lock_guard lock(tap->mutex_);
    // An ended writer is joined at once by finish below; a live one takes ownership and frees the
    // tap when it ends.
    if (!tap->ended_ && tap->thread_.joinable()) {
      tap->stop_ = true;
      tap->let_go_ = true;
      tap->wake_.notify_all();
      (void)tap.release(); // the writer thread frees it
      return;
    }
  }
  tap->finish();
}

} // namespace morvelle
