// The update worker's order of operations and the honest two-phase progress of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/FirmwareUpdate.h"

namespace quorvel::testing {
namespace {

// Logs each call and answers with the preset results. The run's worker thread writes the log, so
// the test reads it only after Join.
class FakeProgrammer final : public CBootloaderInterface {
 public:
  bool connect = true, program = true, verify = true;
  std::vector<std::string> calls;
  bool Connect(std::uint8_t mode) override {
    calls.push_back("Connect " + std::to_string(mode));
    return connect;
  }
  bool Program() override {
    calls.push_back("Program");
    return program;
  }
  bool Verify() override {
    calls.push_back("Verify");
    return verify;
  }
  bool Leave() override {
    calls.push_back("Leave");
    return true;
  }
};

TEST(FirmwareUpdateThreaded, WorkerStopsAtTheFirstFailure) {
  struct Case {
    bool connect, program, verify;
    UpdateState final;
    std::vector<std::string> calls;
  } const kCases[] = {
      {true, true, true, UpdateState::Done, {"Connect 2", "Program", "Verify", "Leave"}},
      {false, true, true, UpdateState::ConnectFailed, {"Connect 2"}},
      {true, false, true, UpdateState::ProgramFailed, {"Connect 2", "Program"}},
      {true, true, false, UpdateState::VerifyFailed, {"Connect 2", "Program", "Verify"}},
  };
  for (const Case& c : kCases) {
    FakeProgrammer p;
    p.connect = c.connect;
    p.program = c.program;
    p.verify = c.verify;
    // The 2 is the mode that the run hands to Connect, seen in the log as "Connect 2".
    CFirmwareUpdateRun run(p, 2, 10);
    run.Start();
    // Without the wait, State and the call log could be read while the worker is still busy.
    run.Join();
    EXPECT_EQ(run.State(), c.final);
    // Comparing the whole log also shows what was not called: Leave comes only after a successful
    // Verify.
    EXPECT_EQ(p.calls, c.calls);
  }
}

// The bar runs to twice the line count, one half per phase. With 100 lines, programming gives
// min(counter, 100) and verifying 100 + counter, held at 199 so that only Done shows 200.
TEST(FirmwareUpdate, ProgressCoversBothPhasesAndEndsOnlyWhenDone) {
  struct Case {
    UpdateState state;
    int counter;
    int value, phase;
  } const kCases[] = {
      {UpdateState::Connecting, 0, 0, 0},
      {UpdateState::Programming, 0, 0, 1},
      {UpdateState::Programming, 40, 40, 1},
      {UpdateState::Programming, 100, 100, 1},
      {UpdateState::Programming, 150, 100, 1},  // more records than lines: still only half
      {UpdateState::Verifying, 0, 100, 2},      // Program reset its counter: the bar holds
      {UpdateState::Verifying, 50, 150, 2},
      {UpdateState::Verifying, 100, 199, 2},  // all records read, Leave still to come
      {UpdateState::VerifyFailed, 30, 130, 2},
      {UpdateState::Done, 0, 200, 0},
  };
  for (const Case& c : kCases) {
    const UpdateProgress p = ProgressOf(c.state, c.counter, 100);
    EXPECT_EQ(p.maximum, 200);
    EXPECT_EQ(p.value, c.value) << int(c.state) << " " << c.counter;
    EXPECT_EQ(p.phase, c.phase) << int(c.state) << " " << c.counter;
  }
  // An empty file still gives a bar with a range.
  EXPECT_EQ(ProgressOf(UpdateState::Programming, 0, 0).maximum, 2);
  // With no lines the range is the same as for one line, so the maximum is 2 and never 0.
  EXPECT_EQ(ProgressOf(UpdateState::Done, 0, 0).value, 2);
}

TEST(FirmwareUpdate, RefusedFileEndsTheRunWithoutAWorker) {
  FakeProgrammer p;
  CFirmwareUpdateRun run(p, 2, 10);
  // Finish sets the final state without Start, so no thread exists. Join must still return, and
  // the programmer must not be touched.
  run.Finish(UpdateState::ProgramFailed);
  EXPECT_TRUE(run.Finished());
  run.Join();
  EXPECT_TRUE(p.calls.empty());
}

}  // namespace
}  // namespace quorvel::testing
