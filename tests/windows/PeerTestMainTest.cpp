// The program peer_skip_test runs without a peer to see what the peer test programs' main routine
// (support/PeerTestMain.cpp) tells CTest: one test that needs no port, failing when asked to, and
// one on the port, which skips without a peer as the programs' tests on their port do.
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(WithoutThePort, FailsOnlyWhenAsked) { EXPECT_EQ(std::getenv("PEER_TEST_MAIN_FAIL"), nullptr) << "asked to fail"; }

TEST(OnThePort, SkipsWithoutAPeer) {
  if (!Peer::Available()) GTEST_SKIP() << "no peer for the COM port (run through wine_peer.py)";
  Peer peer;
  EXPECT_FALSE(peer.PortName().empty());
}

}  // namespace
