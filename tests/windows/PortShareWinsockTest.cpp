// --share on Windows: local (unix:) sockets refused with words that say what to use instead (TCP is
// tested in PortShareTcpTest, built for both systems).
#include "PortShare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PortShareWinsock, LocalSocketsAreRefusedSayingWhatToUse) {
  TShareAddress address;
  ASSERT_EQ(ParseShareAddress("unix:C:\\board.sock", address), "");
  std::string error;
  EXPECT_FALSE(TPortShare::Open(address, error));
  EXPECT_EQ(error,
            "unix:C:\\board.sock: local sockets (unix:) are not available in the Windows monitor; share "
            "over tcp:PORT");
}

}  // namespace
