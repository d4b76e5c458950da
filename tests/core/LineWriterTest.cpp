// The line writer's rules on a scripted sink (an output in memory that takes a few bytes at a time,
// fills up, fails or hangs until interrupted): whole lines only in the output whatever stops a write,
// the full disk's note, a failure said once, a reader gone told to its handler, and an end that
// never waits for a write that hangs. The same on every system.
#include "LineWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFull = 28;
constexpr int kBroken = 5;
constexpr int kGone = 32;

// What the scripted output holds and how it behaves; shared by the test and the sink.
struct TScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  std::vector<std::string> messages;
  std::vector<int> failures;  // told to the failure handler
  std::size_t perWrite = 3;   // most bytes one write takes
  long room = -1;             // bytes the disk still takes (-1: no end)
  int errorAtEnd = kFull;     // the error once `room` is used up
  bool hang = false;          // a write waits until interrupted
  bool interrupted = false;

  // Waits (generously) until `done` holds.
  template <typename Done>
  bool Until(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(); });
  }
  bool Said(const std::string& part) {
    return Until([&] {
      for (const std::string& m : messages)
        if (m.find(part) != std::string::npos) return true;
      return false;
    });
  }
};

class TScriptedSink : public TLineSink {
 public:
  explicit TScriptedSink(std::shared_ptr<TScript> script) : s_(std::move(script)) {}

  TWritten WriteSome(std::string_view data, const std::atomic<bool>& giveUp, bool) override {
    std::unique_lock lock(s_->mutex);
    if (s_->hang) {
      s_->changed.wait(lock, [&] { return s_->interrupted; });
      return {TOutcome::Stopped, 0, 0};
    }
    if (giveUp.load()) return {TOutcome::Stopped, 0, 0};
    std::size_t n = std::min(data.size(), s_->perWrite);
    if (s_->room >= 0) n = std::min(n, static_cast<std::size_t>(s_->room));
    if (n == 0) return {s_->errorAtEnd == kFull ? TOutcome::Full : TOutcome::Failed, 0, s_->errorAtEnd};
    s_->output.append(data.substr(0, n));
    if (s_->room >= 0) s_->room -= static_cast<long>(n);
    s_->changed.notify_all();
    return {TOutcome::Done, n, 0};
  }
  void TakeBack(std::size_t size) override {
    std::lock_guard lock(s_->mutex);
    ASSERT_LE(size, s_->output.size());
    s_->output.resize(s_->output.size() - size);
  }
  void Say(const std::string& text, const std::atomic<bool>&, bool) override {
    std::lock_guard lock(s_->mutex);
    s_->messages.push_back(text);
    s_->changed.notify_all();
  }
  void Interrupt() override {
    std::lock_guard lock(s_->mutex);
    s_->interrupted = true;
    s_->changed.notify_all();
  }
  std::string ErrorWords(int error) const override { return "error " + std::to_string(error); }
  bool ReaderGone(int error) const override { return error == kGone; }

 private:
  std::shared_ptr<TScript> s_;
};

class LineWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<TLineWriter> Writer(std::function<void(int)> onFailure = {}) {
    TLineWriter::Options options;
    options.name = "the test log";
    options.retryInterval = std::chrono::milliseconds(1);
    options.drainAtExit = true;
    options.exitGrace = std::chrono::milliseconds(20000);
    options.exitLimit = std::chrono::milliseconds(20000);
    return std::make_unique<TLineWriter>(std::make_unique<TScriptedSink>(script), options, std::move(onFailure));
  }
  // Polls `done` (a state the writer keeps to itself) within a generous deadline.
  template <typename Done>
  static bool Eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::string Output() {
    std::lock_guard lock(script->mutex);
    return script->output;
  }
  template <typename Change>
  void Script(Change change) {
    std::lock_guard lock(script->mutex);
    change(*script);
    script->changed.notify_all();
  }

  std::shared_ptr<TScript> script = std::make_shared<TScript>();
};

// A few bytes a write: every line, in order, as UTF-8, by the end.
TEST_F(LineWriterTest, ShortWritesStillWriteEveryLineInOrder) {
  std::string expected;
  {
    auto writer = Writer();
    for (int i = 0; i < 300; ++i) {
      writer->Append({"line " + std::to_string(i), "\xE9\x80"});
      expected += "line " + std::to_string(i) + "\n\xC3\xA9\xE2\x82\xAC\n";
    }
  }
  EXPECT_EQ(Output(), expected);
  EXPECT_TRUE(script->messages.empty());
}

// Whatever stops a write in the middle of a line, the output keeps only whole lines: a full disk
// (then the note once there is room), a write error (said once, nothing more written).
TEST_F(LineWriterTest, AWriteStoppedInALineTakesThatLineBack) {
  struct Case {
    int error;
    const char* said;
  };
  for (const Case& c : {Case{kFull, "the test log: error 28; lines are left out of it until there is room again"},
                        Case{kBroken, "cannot write to the test log: error 5; nothing more is written to it"}}) {
    SCOPED_TRACE(c.error);
    script = std::make_shared<TScript>();
    auto writer = Writer();
    Script([&](TScript& s) {
      s.room = 6;  // "one\nth"
      s.errorAtEnd = c.error;
    });
    writer->Append({"one", "three"});
    ASSERT_TRUE(script->Said(c.said));
    EXPECT_EQ(Output(), "one\n");
    writer->Append({"four"});
    if (c.error == kFull) {
      // Room comes back once "four" is counted as left out (a line that comes after the note is
      // written instead, behind it).
      ASSERT_TRUE(Eventually([&] { return writer->DroppedLines() == 2; }));
      Script([](TScript& s) { s.room = -1; });
      ASSERT_TRUE(script->Said("the test log has room again; 2 lines were left out of it, and a line in it says so"));
      writer->Append({"five"});
      writer.reset();
      EXPECT_EQ(Output(), "one\nmonitor: 2 lines were left out here: there was no room on the disk for them\nfive\n");
    } else {
      writer.reset();
      EXPECT_EQ(Output(), "one\n");
      EXPECT_EQ(script->messages.size(), 1u) << script->messages.back();
    }
  }
}

// A reader gone (a pipe closed) is its handler's to tell: once, and without a message; with no
// handler it is said like any failure.
TEST_F(LineWriterTest, AReaderGoneGoesToTheFailureHandlerOnce) {
  auto writer = Writer([this](int error) { Script([&](TScript& s) { s.failures.push_back(error); }); });
  Script([](TScript& s) {
    s.room = 0;
    s.errorAtEnd = kGone;
  });
  writer->Append({"one"});
  writer->Append({"two"});
  ASSERT_TRUE(script->Until([&] { return !script->failures.empty(); }));
  writer.reset();
  EXPECT_EQ(script->failures, std::vector<int>{kGone});
  EXPECT_TRUE(script->messages.empty()) << script->messages.front();

  script = std::make_shared<TScript>();
  Script([](TScript& s) {
    s.room = 0;
    s.errorAtEnd = kGone;
  });
  writer = Writer();
  writer->Append({"one"});
  EXPECT_TRUE(script->Said("cannot write to the test log: error 32"));
}

// A write that hangs (a terminal nobody reads) does not hold the end: the writer is interrupted,
// and what it did not write is counted in its last message.
TEST_F(LineWriterTest, TheEndInterruptsAHangingWriteAndCountsWhatWasLeft) {
  TLineWriter::Options options;
  options.name = "the test output";
  options.exitGrace = std::chrono::milliseconds(1);
  auto writer = std::make_unique<TLineWriter>(std::make_unique<TScriptedSink>(script), options);
  Script([](TScript& s) { s.hang = true; });
  writer->Append({"one", "two"});
  writer->Append({"three"});
  writer.reset();
  ASSERT_EQ(script->messages.size(), 1u);
  EXPECT_EQ(script->messages.front(),
            "the test output did not take its last 3 lines before the end; they were not written to it (the window "
            "had them)");
}

}  // namespace
