// The main routine of the test programs that run on a COM port of their own
// (serial_windows_peer_test). Their tests on the port skip when no peer plays its far end; the rest
// (the fake platform, plain code) run all the same. CTest is told "skipped" (kSkippedExit) only when
// nothing ran at all, every test having skipped: a program whose other tests ran reports them, and
// one with a failed test fails.
#include <gtest/gtest.h>

namespace {

constexpr int kSkippedExit = 77;  // the programs' SKIP_RETURN_CODE

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result != 0) return result;
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  return run.successful_test_count() == 0 && run.skipped_test_count() > 0 ? kSkippedExit : 0;
}
