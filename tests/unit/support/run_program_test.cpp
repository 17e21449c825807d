// The test helper that runs programs: a program that could not start, died or failed must fail the
// test that ran it, with what it wrote on its error stream.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace {

TEST(RunProgram, AFailedRunFailsTheTestWithItsErrorOutput) {
  EXPECT_NONFATAL_FAILURE(test::run_program({"/nonexistent/program"}, {}),
                          "could not start /nonexistent/program: No such file or directory");
  EXPECT_NONFATAL_FAILURE(test::run_program({"/bin/sh", "-c", "echo the cause >&2; exit 3"}, {}),
                          "exited with 3\nthe cause");
  EXPECT_NONFATAL_FAILURE(test::run_program({"/bin/sh", "-c", "echo dying >&2; kill -SEGV $$"}, {}),
                          "died by signal 11 (Segmentation fault)\ndying");
  // An exit the caller accepts is an answer; its output is returned.
  EXPECT_EQ(test::run_program({"/bin/sh", "-c", "echo answer; exit 1"}, {}, test::kAnswerExits), "answer\n");
}

// Both streams are read while the program runs, so one that fills its error pipe first still ends.
TEST(RunProgram, ReadsBothStreamsToTheEnd) {
  test::ProgramRun run = test::run_program_status(
      {"/bin/sh", "-c", "head -c 200000 /dev/zero | tr '\\0' e >&2; echo out; echo \"$EXTRA\""}, {"EXTRA=given"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err.size(), 200000u);
  EXPECT_EQ(run.out, "out\ngiven\n");
}

}  // namespace
