// --share on local (unix-domain) sockets: a stale socket replaced, a live one or something that is
// not a socket refused and left as it is, the file removed at the end.
#include "PollShare.h"
#include "PortShare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Gives a test its own directory under /tmp, so socket paths of parallel runs do not collide. The
// destructor removes the whole directory, with whatever sockets and files the test left in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/port-share-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

// Binding creates the socket file, and closing the descriptor does not remove it; that is how the
// first test makes a stale socket. The caller owns the returned descriptor.
int LocalSocket(const std::string& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copying at most one byte less than the field keeps the zero from `a{}` as the terminator.
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

// Returns a connected descriptor that the caller must close, or -1 after closing the one that
// failed.
int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : (::close(fd), -1);
}

// lstat does not follow links, so a symbolic link to a socket does not count as one.
bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// ParseShareAddress reports through its result: an empty text means that `a` was filled in.
TShareAddress Local(const std::string& path) {
  TShareAddress a;
  EXPECT_EQ(ParseShareAddress("unix:" + path, a), "");
  return a;
}

TEST(PortShareSocket, AStaleLocalSocketIsReplacedAndTheFileRemovedAtTheEnd) {
  TempDir dir;
  const std::string path = dir.path + "/board";
  ::close(LocalSocket(path, true));  // a monitor that ended without removing it
  ASSERT_TRUE(IsSocket(path));
  std::string error;
  auto share = TPortShare::Open(Local(path), error);
  ASSERT_TRUE(share) << error;
  const int client = Connect(path);
  ASSERT_GE(client, 0);
  // The kernel completes a connect once it is queued on the listener, before the share has
  // accepted it, so the test waits for the count before handing over data.
  ASSERT_TRUE(PollShareUntil(*share, [&] { return share->ClientCount() == 1; }));
  share->Received("hi", 2);
  char got[8] = {};
  EXPECT_EQ(::read(client, got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  // The client is still connected here: the file has to go with the share, not with its last
  // client.
  share.reset();
  EXPECT_FALSE(IsSocket(path));
  ::close(client);
}

TEST(PortShareSocket, ALiveSocketOrSomethingElseAtThePathIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string live = dir.path + "/live";
  const int listener = LocalSocket(live, true);
  std::string error;
  EXPECT_FALSE(TPortShare::Open(Local(live), error));
  EXPECT_EQ(error, "unix:" + live + ": another program is listening on this socket; give another path");
  EXPECT_TRUE(IsSocket(live));
  EXPECT_GE(Connect(live), 0);  // still the other program's
  ::close(listener);

  const std::string file = dir.path + "/notes.txt";
  std::ofstream(file) << "keep me";
  EXPECT_FALSE(TPortShare::Open(Local(file), error));
  EXPECT_EQ(error, "unix:" + file + ": exists and is not a socket; it is left as it is: give another path");
  std::string text;
  std::getline(std::ifstream(file), text);
  EXPECT_EQ(text, "keep me");

  EXPECT_FALSE(TPortShare::Open(Local(dir.path + "/no/such/folder/s"), error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
