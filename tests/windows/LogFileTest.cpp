// The Windows log's writer thread on a real file in the temporary folder: every line written whole
// by the end, a full disk that cuts a line (taken back, the lines meanwhile counted, a note once
// there is room again), a write error that ends the log, the bounded queue of a slow disk, and the
// files it refuses (one another program holds, a pipe).
#include "LogFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string TempPath() {
  wchar_t folder[MAX_PATH], name[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, L"log", 0, name);
  ::DeleteFileW(name);
  std::string out;
  for (const wchar_t* c = name; *c != 0; ++c) out += static_cast<char>(*c);
  return out;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(path, std::ios::binary) << "earlier\n"; }
  void TearDown() override { ::DeleteFileW(std::wstring(path.begin(), path.end()).c_str()); }

  std::unique_ptr<TLogFile> Open(TLogFile::Options options) {
    std::string error;
    auto log = TLogFile::Open(path, error, std::move(options));
    EXPECT_TRUE(log) << error;
    if (log) log->OnMessage = [this](const std::string& line) { messages.push_back(line); };
    return log;
  }
  // Takes the writer's messages until one holds `part`, within a generous deadline.
  bool Said(TLogFile& log, const std::string& part) {
    const DWORD start = ::GetTickCount();
    do {
      log.TakeMessages();
      for (const std::string& message : messages)
        if (message.find(part) != std::string::npos) return true;
      ::Sleep(2);
    } while (::GetTickCount() - start < 20000);
    return false;
  }
  // Polls the file until `done` holds of its text.
  template <typename Done>
  std::string FileOnce(Done done) {
    const DWORD start = ::GetTickCount();
    std::string text = FileText(path);
    while (!done(text) && ::GetTickCount() - start < 20000) {
      ::Sleep(2);
      text = FileText(path);
    }
    return text;
  }

  const std::string path = TempPath();
  std::vector<std::string> messages;
};

TEST_F(LogFileTest, EveryLineIsAppendedByTheEnd) {
  std::string expected = "earlier\n";
  {
    auto log = Open({});
    for (int i = 0; i < 2000; ++i) {
      const std::string line = std::to_string(i);
      log->Write({"count", line, "\xF6"});
      expected += "count\r\n" + line + "\r\n\xC3\xB6\r\n";
    }
  }
  EXPECT_EQ(FileText(path), expected);
  EXPECT_TRUE(messages.empty()) << messages.front();
}

// The disk fills in the middle of a line: the file keeps only whole lines; what comes meanwhile is
// counted, and once room is back the file says how many lines it lacks, and whole lines follow.
TEST_F(LogFileTest, AFullDiskCutsNoLineAndSaysWhatItLeftOut) {
  std::mutex mutex;
  bool room = true, fill = false;
  int refused = 0;  // writes refused for want of room
  TLogFile::Options options;
  options.retryInterval = std::chrono::milliseconds(5);
  options.limit = [&](std::size_t size, std::size_t& allowed) -> unsigned long {
    std::lock_guard lock(mutex);
    if (fill) {  // this write fills the disk after 10 bytes
      fill = room = false;
      allowed = std::min<std::size_t>(size, 10);
      return ERROR_DISK_FULL;
    }
    allowed = room ? size : 0;
    if (!room) ++refused;
    return room ? 0 : ERROR_DISK_FULL;
  };
  const auto refusedNow = [&] {
    std::lock_guard lock(mutex);
    return refused;
  };
  auto log = Open(options);
  log->Write({"one"});
  ASSERT_EQ(FileOnce([](const std::string& t) { return t.size() > 8; }), "earlier\none\r\n");
  {
    std::lock_guard lock(mutex);
    fill = true;
  }
  log->Write({"two", "three-is-long"});  // "two\r\nthree" fits: "three" is cut, and taken back
  ASSERT_TRUE(Said(*log, "no room left on its disk; lines are left out of it until there is room again"));
  EXPECT_EQ(FileText(path), "earlier\none\r\ntwo\r\n");
  log->Write({"four", "five"});  // left out while the disk is full
  // Two tries for room after them: they are counted (lines that come while the note is being tried
  // queue behind it instead).
  const int before = refusedNow();
  const DWORD start = ::GetTickCount();
  while (refusedNow() < before + 2 && ::GetTickCount() - start < 20000) ::Sleep(1);
  ASSERT_GE(refusedNow(), before + 2);
  {
    std::lock_guard lock(mutex);
    room = true;
  }
  ASSERT_TRUE(Said(*log, "has room again; 3 lines were left out of it, and a line in it says so"));
  log->Write({"six"});
  log.reset();
  EXPECT_EQ(FileText(path),
            "earlier\none\r\ntwo\r\nmonitor: 3 lines were left out here: there was no room on the disk for them\r\n"
            "six\r\n");
}

TEST_F(LogFileTest, AWriteErrorEndsTheLogAndSaysSo) {
  TLogFile::Options options;
  options.limit = [](std::size_t, std::size_t& allowed) -> unsigned long {
    allowed = 0;
    return ERROR_ACCESS_DENIED;
  };
  auto log = Open(options);
  log->Write({"one"});
  ASSERT_TRUE(Said(*log, "cannot write to the log file " + path + ": "));
  EXPECT_TRUE(Said(*log, "(error 5); nothing more is written to it"));
  log->Write({"two"});
  log.reset();
  EXPECT_EQ(FileText(path), "earlier\n");
  EXPECT_EQ(messages.size(), 1u);
}

// A disk slower than the line: what does not fit the bound is left out whole, deliveries at a
// time, and said once the writer has caught up; the file holds whole deliveries only.
TEST_F(LogFileTest, ASlowDiskLeavesWholeDeliveriesOutAndSaysHowMany) {
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  TLogFile::Options options;
  options.bound = 64;
  options.limit = [&](std::size_t size, std::size_t& allowed) -> unsigned long {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
    allowed = size;
    return 0;
  };
  auto log = Open(options);
  for (int i = 0; i < 40; ++i) log->Write({"count", std::to_string(i)});
  EXPECT_LE(log->QueuedBytes(), 64u);
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  released.notify_all();
  ASSERT_TRUE(Said(*log, " did not keep up; "));
  log.reset();
  const std::string text = FileText(path);
  std::size_t lines = 0, at = 0;
  for (std::size_t end; (end = text.find("count\r\n", at)) != std::string::npos; at = end + 7) ++lines;
  EXPECT_GT(lines, 0u);
  EXPECT_LT(lines, 40u);
  EXPECT_EQ(text.back(), '\n');
  bool found = false;
  for (const std::string& message : messages)
    if (message.find("did not keep up; " + std::to_string(2 * (40 - lines)) + " lines were left out of it") !=
        std::string::npos)
      found = true;
  EXPECT_TRUE(found) << "lines written: " << lines;
}

// What is not a file the log may append to is refused at the open, in words that say what to do:
// a file another program holds without sharing it, a named pipe (whose reader could hold the end).
TEST_F(LogFileTest, AFileHeldByAnotherProgramOrAPipeIsRefusedWithWhatToDo) {
  const HANDLE held = ::CreateFileW(std::wstring(path.begin(), path.end()).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string error;
  EXPECT_FALSE(TLogFile::Open(path, error));
  EXPECT_EQ(error, "cannot open the log file " + path +
                       ": another program holds it; close that program, or name "
                       "another file");
  ::CloseHandle(held);

  const HANDLE server = ::CreateNamedPipeW(L"\\\\.\\pipe\\monitor-log-test", PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
  const std::string pipe = "\\\\?\\pipe\\monitor-log-test";  // the same pipe, past the device-name check
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(TLogFile::Open(pipe, error));
  EXPECT_NE(error.find(" is not a file on a disk"), std::string::npos) << error;
  ::CloseHandle(server);

  // Shared for reading, the log can be watched while it is written.
  auto log = Open({});
  log->Write({"watched"});
  EXPECT_EQ(FileOnce([](const std::string& t) { return t.size() > 8; }), "earlier\nwatched\r\n");
}

}  // namespace
