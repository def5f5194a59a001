#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace morvelle {

// A fixed ring of f32 values between one producing and one consuming thread, without locks: the
// producer never waits and never allocates. Positions count every value ever passed, so full and
// empty are told apart without a spare slot.
class SampleRing {
public:
  explicit SampleRing(std::size_t capacity) : values_(std::max<std::size_t>(capacity, 1)) {}
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return values_.size(); }

  // Producer: how many values fit now.
  std::size_t room() const {
    return capacity() - (written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
  }

  // Producer: appends `count` values (at most room()), made by fill(destination, n, offset) for
  // the values offset .. offset + n of them, in at most two runs.
  template <typename Fill> void write(std::size_t count, Fill&& fill) {
    const std::size_t at = written_.load(std::memory_order_relaxed);
    const std::size_t start = at % capacity();
    const std::size_t first = std::min(count, capacity() - start);
    fill(values_.data() + start, first, std::size_t{0});
    if (first < count) fill(values_.data(), count - first, first);
    written_.store(at + count, std::memory_order_release);
  }

  // Consumer: hands every value waiting now to use(pointer, n), in at most two runs, then frees
  // them. Returns how many there were.
  template <typename Use> std::size_t read(Use&& use) {
    const std::size_t at = read_.load(std::memory_order_relaxed);
    const std::size_t count = written_.load(std::memory_order_acquire) - at;
    if (count == 0) return 0;
    const std::size_t start = at % capacity();
    const std::size_t first = std::min(count, capacity() - start);
    use(static_cast<const float*>(values_.data() + start), first);
    if (first < count) use(static_cast<const float*>(values_.data()), count - first);
    read_.store(at + count, std::memory_order_release);
    return count;
  }

private:
  std::vector<float> values_;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
};

} // namespace morvelle
