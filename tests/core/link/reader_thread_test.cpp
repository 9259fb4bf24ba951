/*
 * Checks how the loop in ReaderThread ends: on silence, on a stop request, on a lost device, or
 * without a step when the state is not Running. FakeStepper runs the loop on the test's own thread
 * against a manual clock, so step counts are exact and no real time passes. RingStepper runs it on
 * a second thread over a real ReceiveRing and the steady clock. Where steps are expected, the
 * state must be Running before the loop starts; the tests then judge the return code, the step
 * count and the state left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "link/ReaderThread.h"
#include "link/ReceiveRing.h"
#include "protocol/DeviceMessage.h"
#include "time/Clock.h"

namespace quorvel {
namespace {

// Each step takes 'stepMs' on the manual clock (the pipe timeout) and reports bytes on the steps
// listed in 'receiving'; 'afterStep' runs at the end of a given step, as another thread would act.
class FakeStepper : public ReceiveStepper {
 public:
  FakeStepper(ManualClock& clock, std::uint64_t stepMs) : clock_(clock), stepMs_(stepMs) {}

  bool ReceiveStep() override {
    ++steps;
    clock_.Advance(stepMs_);
    // Steps are counted from 1, so an entry of 400 means the 400th call.
    const bool got = std::find(receiving.begin(), receiving.end(), steps) != receiving.end();
    if (afterStep) afterStep(steps);
    return got;
  }
  // With goneAfter at 0 the device stays present; with 2 it is gone from the second step on.
  bool DeviceGone() const override { return goneAfter > 0 && steps >= goneAfter; }

  int steps = 0;
  int goneAfter = 0;
  std::vector<int> receiving;
  std::function<void(int)> afterStep;

 private:
  ManualClock& clock_;
  std::uint64_t stepMs_;
};

class ReaderThreadTest : public ::testing::Test {
 protected:
  ReaderThreadTest() { control_.state = ReaderState::Running; }

  // The start value is not zero, so silence must be measured from the reader's start: counted from
  // zero, 5000 + 100 n would pass 100000 at step 951 instead of 1001.
  ManualClock clock_{5000};
  FakeStepper stepper_{clock_, 100};
  ReaderControl control_;
};

TEST_F(ReaderThreadTest, SilenceOfMoreThanTheLimitStopsTheReader) {
  EXPECT_EQ(ReaderThread(control_, stepper_, clock_), 1000);
  EXPECT_EQ(control_.state.load(), ReaderState::Stopped);
  // 1000 silent steps of 100 ms are exactly the limit, not more.
  EXPECT_EQ(stepper_.steps, 1001);
}

TEST_F(ReaderThreadTest, ReceivedBytesRestartTheSilenceTimer) {
  // Without a restart the reader would stop at step 1001. The last bytes come in step 900, and
  // 1001 silent steps follow, 1901 in all.
  stepper_.receiving = {400, 900};
  EXPECT_EQ(ReaderThread(control_, stepper_, clock_), 1000);
  EXPECT_EQ(stepper_.steps, 900 + 1001);
}

TEST_F(ReaderThreadTest, StopRequestIsAnsweredAfterTheRunningStep) {
  // The request arrives while the reader is still inside its third step, so it can be answered
  // only once that step returns, and no fourth may follow.
  stepper_.afterStep = [&](int step) {
    if (step == 3) {
      EXPECT_TRUE(control_.RequestStop());
      EXPECT_EQ(control_.state.load(), ReaderState::StopRequested);
    }
  };
  EXPECT_EQ(ReaderThread(control_, stepper_, clock_), 1000);
  EXPECT_EQ(stepper_.steps, 3);
  EXPECT_EQ(control_.state.load(), ReaderState::Stopped);
}

TEST_F(ReaderThreadTest, GoneDeviceEndsTheReaderAtOnce) {
  stepper_.goneAfter = 2;
  EXPECT_EQ(ReaderThread(control_, stepper_, clock_), 1000);
  EXPECT_EQ(stepper_.steps, 2);
  EXPECT_EQ(control_.state.load(), ReaderState::Stopped);
}

TEST_F(ReaderThreadTest, ReaderThatIsNotRunningEndsWithoutAStep) {
  control_.state = ReaderState::Stopped;
  EXPECT_EQ(ReaderThread(control_, stepper_, clock_), 1000);
  EXPECT_EQ(stepper_.steps, 0);
}

TEST(ReaderControl, StopRequestWithoutARunningReaderExpectsNoAnswer) {
  ReaderControl control;
  EXPECT_FALSE(control.RequestStop());
  EXPECT_EQ(control.state.load(), ReaderState::Stopped);
  control.state = ReaderState::Running;
  EXPECT_TRUE(control.RequestStop());
  EXPECT_TRUE(control.RequestStop()) << "a second request waits for the same answer";
  EXPECT_EQ(control.state.load(), ReaderState::StopRequested);
}

// A receive step over a real ring, fed with a message per step, as the link runs it on its thread.
class RingStepper : public ReceiveStepper {
 public:
  bool ReceiveStep() override {
    const DeviceMessage m(0x2C, MessageKind::Value, std::uint16_t(sent_++));
    const auto bytes = m.bytes();
    ring_.Store(bytes.data(), 2 * m.length());
    ring_.Frame([&](const std::uint16_t* w) {
      // The value repeats every 4096 messages, so message 4097 carries 1 and is compared with 4097
      // % 4096 = 1. Only a message that arrives in sequence raises the count.
      if (MessageView(w).value() == unsigned(expected_) % 0x1000u) ++expected_;
      delivered.store(expected_);
    });
    std::this_thread::yield();
    return true;
  }
  bool DeviceGone() const override { return unplugged.load(); }

  // These two cross threads and are therefore atomic; the private members belong to the reader's
  // thread while it runs.
  std::atomic<int> delivered{0};
  std::atomic<bool> unplugged{false};

 private:
  ReceiveRing ring_;
  int sent_ = 0;
  int expected_ = 0;
};

void WaitFor(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

TEST(ReaderThreadThreaded, StopRequestFromAnotherThreadIsAnswered) {
  ReaderControl control;
  RingStepper stepper;
  // Set before the thread exists: a reader that finds another state ends without a step, and a
  // stop request would expect no answer.
  control.state = ReaderState::Running;
  int code = 0;
  std::thread reader([&] { code = ReaderThread(control, stepper, SteadyClock::Instance()); });
  WaitFor([&] { return stepper.delivered.load() >= 100; });
  ASSERT_TRUE(control.RequestStop());
  WaitFor([&] { return control.stopped(); });
  // The join also makes the plain int 'code' readable here without a race.
  reader.join();
  EXPECT_EQ(code, 1000);
  EXPECT_GE(stepper.delivered.load(), 100);
}

TEST(ReaderThreadThreaded, UnplugEndsTheReaderAndALateStopRequestExpectsNoAnswer) {
  ReaderControl control;
  RingStepper stepper;
  control.state = ReaderState::Running;
  std::thread reader([&] { ReaderThread(control, stepper, SteadyClock::Instance()); });
  WaitFor([&] { return stepper.delivered.load() >= 10; });
  stepper.unplugged = true;
  WaitFor([&] { return control.stopped(); });
  // The reader has already stopped by itself, so a caller that waited for an answer now would wait
  // for nothing.
  EXPECT_FALSE(control.RequestStop());
  reader.join();
  EXPECT_EQ(control.state.load(), ReaderState::Stopped);
}

}  // namespace
}  // namespace quorvel
