/*
 * Tests the queue from make_frame_queue, a sender and a receiver sharing one bounded store of
 * frames. A push into a full store drops the oldest frame and counts it. Close lets the receiver
 * drain what is queued before it sees the end, and releasing the receiver empties the store and
 * fails later pushes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "recorder/frame_queue.hpp"

namespace morvelle {
namespace {

// Every byte carries the id, so id_of can read it back from byte 0.
QueuedFrame frame_with(std::byte id, std::size_t size = 16) {
  return QueuedFrame{std::vector<std::byte>(size, id), {}};
}

std::byte id_of(const QueuedFrame& frame) { return frame.pixels.at(0); }

TEST(FrameQueue, KeepsTheNewestFramesAndDropsTheOldest) {
  auto [sender, receiver] = make_frame_queue();
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(sender.push(frame_with(std::byte(i))));
    EXPECT_LE(sender.queued(), kFrameQueueCapacity);
  }
  // Three of five dropped leaves frames 4 and 5, handed out oldest first.
  EXPECT_EQ(sender.dropped(), 3u);
  auto first = receiver.try_take();
  ASSERT_EQ(first.poll, FrameReceiver::Poll::Frame);
  EXPECT_EQ(id_of(first.frame), std::byte(4));
  EXPECT_EQ(id_of(receiver.try_take().frame), std::byte(5));
  EXPECT_EQ(receiver.try_take().poll, FrameReceiver::Poll::Empty);
}

TEST(FrameQueue, MovesPixelsWithoutCopying) {
  auto [sender, receiver] = make_frame_queue();
  QueuedFrame frame = frame_with(std::byte(7), 1 << 20);
  const std::byte* storage = frame.pixels.data();
  ASSERT_TRUE(sender.push(std::move(frame)));
  auto taken = receiver.wait_next();
  ASSERT_TRUE(taken);
  // The same data pointer shows the pixel buffer was moved through the queue, not copied.
  EXPECT_EQ(taken->pixels.data(), storage);
}

TEST(FrameQueue, CloseDeliversWhatIsQueuedThenTheEnd) {
  auto [sender, receiver] = make_frame_queue();
  ASSERT_TRUE(sender.push(frame_with(std::byte(1))));
  sender.close();
  EXPECT_FALSE(sender.push(frame_with(std::byte(2))));
  auto taken = receiver.wait_next();
  ASSERT_TRUE(taken);
  EXPECT_EQ(id_of(*taken), std::byte(1));
  EXPECT_FALSE(receiver.wait_next());
  // Once closed and drained, try_take says Closed rather than Empty.
  EXPECT_EQ(receiver.try_take().poll, FrameReceiver::Poll::Closed);
}

TEST(FrameQueue, WaitingReceiverWakesOnPushAndOnClose) {
  auto [sender, receiver] = make_frame_queue();
  std::optional<QueuedFrame> got;
  bool ended = false;
  // The consumer may block before or after the push; either way it must see frame 9 and then the
  // end.
  std::thread consumer([&receiver, &got, &ended] {
    got = receiver.wait_next();
    ended = !receiver.wait_next().has_value();
  });
  ASSERT_TRUE(sender.push(frame_with(std::byte(9))));
  sender.close();
  consumer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(id_of(*got), std::byte(9));
  EXPECT_TRUE(ended);
}

TEST(FrameQueue, PushFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_frame_queue();
  ASSERT_TRUE(sender.push(frame_with(std::byte(1))));
  receiver.release();
  auto pushed = sender.push(frame_with(std::byte(2)));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().to_string(), kQueueClosedText);
  EXPECT_EQ(sender.queued(), 0u); // the receiver's frames went with it
}

} // namespace
} // namespace morvelle
