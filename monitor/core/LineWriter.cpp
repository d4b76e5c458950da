#include "LineWriter.h"

#include "Ansi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// A writer buffer that grew this large during a burst is given back once written.
constexpr std::size_t kKeepCapacity = 1u << 20;

struct Utf8Char {
  char bytes[3];
  std::uint8_t length;
};

// The UTF-8 form of each Windows-1252 byte.
const std::array<Utf8Char, 256>& Utf8Table() {
  static const std::array<Utf8Char, 256> table = [] {
    std::array<Utf8Char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const char16_t u = AnsiToUnicode(static_cast<std::uint8_t>(b));
      Utf8Char& c = t[static_cast<std::size_t>(b)];
      if (u < 0x80) {
        c = {{static_cast<char>(u), 0, 0}, 1};
      } else if (u < 0x800) {
        c = {{static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)), 0}, 2};
      } else {
        c = {{static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
              static_cast<char>(0x80 | (u & 0x3F))},
             3};
      }
    }
    return t;
  }();
  return table;
}

std::size_t CountLines(const char* data, std::size_t size) {
  return static_cast<std::size_t>(std::count(data, data + size, '\n'));
}

// How long the writer's last message (lines given up) may wait at exit.
constexpr std::chrono::milliseconds kLastWordsGrace{100};
// How often a stopped writer is interrupted until it ends.
constexpr std::chrono::milliseconds kInterruptEvery{10};

}  // namespace

TLineWriter::TLineWriter(std::unique_ptr<TLineSink> sink, Options options, std::function<void(int error)> onFailure)
    : sink_(std::move(sink)), options_(std::move(options)), onFailure_(std::move(onFailure)) {
  Utf8Table();  // built here rather than on the first delivery
  thread_ = sink_->Start([this] { Run(); });
}

TLineWriter::~TLineWriter() {
  std::unique_lock lock(mutex_);
  const auto start = std::chrono::steady_clock::now();
  const auto limit =
      options_.exitLimit.count() > 0 ? start + options_.exitLimit : std::chrono::steady_clock::time_point::max();
  auto deadline = std::min(start + options_.exitGrace, limit);
  std::uint64_t seen = written_.load();
  while (!caughtUp_ && !ended_) {
    if (idle_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    // A log is written out for as long as it keeps taking bytes, up to its limit.
    if (!options_.drainAtExit || written_.load() == seen || std::chrono::steady_clock::now() >= limit) break;
    seen = written_.load();
    deadline = std::min(std::chrono::steady_clock::now() + options_.exitGrace, limit);
  }
  stop_ = true;
  stopping_.store(true);
  lock.unlock();
  wake_.notify_all();
  sink_->Stop();

  // A write to a reader that has stopped waits however it was asked to: the writer is interrupted
  // until it ends, and its last message gets a short time before it is given up too.
  lock.lock();
  std::chrono::steady_clock::time_point lastWordsDeadline{};
  while (!ended_) {
    if (idle_.wait_for(lock, kInterruptEvery, [this] { return ended_; })) break;
    if (lastWords_.load()) {
      const auto now = std::chrono::steady_clock::now();
      if (lastWordsDeadline == std::chrono::steady_clock::time_point{}) lastWordsDeadline = now + kLastWordsGrace;
      if (now < lastWordsDeadline) continue;
      abandon_.store(true);
    }
    sink_->Interrupt();
  }
  lock.unlock();
  thread_.join();
}

void TLineWriter::Append(const std::string_view* first, std::size_t count) {
  if (count == 0 || failed_.load(std::memory_order_relaxed)) return;
  const std::string_view* const last = first + count;
  const auto& table = Utf8Table();
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (!dropping_) {
      const std::size_t before = pending_.size();
      std::size_t most = 0;
      for (const std::string_view* line = first; line != last; ++line)
        most += (options_.fromAnsi ? 3 : 1) * line->size() + options_.lineBreak.size();
      pending_.resize(before + most);  // keeps the capacity once it has grown
      char* out = pending_.data() + before;
      for (const std::string_view* line = first; line != last; ++line) {
        if (!options_.fromAnsi) {
          std::memcpy(out, line->data(), line->size());
          out += line->size();
        } else {
          for (char c : *line) {
            const Utf8Char& u = table[static_cast<std::uint8_t>(c)];
            if (u.length == 1) {
              *out++ = u.bytes[0];
            } else {
              std::memcpy(out, u.bytes, u.length);
              out += u.length;
            }
          }
        }
        std::memcpy(out, options_.lineBreak.data(), options_.lineBreak.size());
        out += options_.lineBreak.size();
      }
      pending_.resize(static_cast<std::size_t>(out - pending_.data()));
      if (pending_.size() + inFlight_.load(std::memory_order_relaxed) <= options_.bound) {
        caughtUp_ = false;
      } else {
        // Full: this delivery and the ones after it are left out until the writer catches up.
        pending_.resize(before);
        dropping_ = true;
      }
    }
    if (dropping_) droppedLines_ += count;
  }
  wake_.notify_one();
}

std::size_t TLineWriter::DroppedLines() const {
  std::lock_guard lock(mutex_);
  return droppedLines_;
}

std::size_t TLineWriter::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return pending_.size() + inFlight_.load();
}

std::string TLineWriter::LostLinesWords() const {
  return options_.windowShown ? " (the window has them all)" : "; they are lost";
}

std::string TLineWriter::FailureWords(int error) const {
  return "cannot write to " + options_.name + ": " + sink_->ErrorWords(error) + "; nothing more is written to it";
}

void TLineWriter::Run() {
  sink_->WriterStarted();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) break;
    if (full_) {
      // The disk was full: once a write goes through again, the file says how many lines it lacks.
      if (wake_.wait_for(lock, options_.retryInterval, [this] { return stop_; })) break;
      const std::size_t left = std::exchange(droppedLines_, 0);
      dropping_ = false;  // lines from now on queue behind the note
      lock.unlock();
      const std::string note = "monitor: " + std::to_string(left) +
                               " lines were left out here: there was no room on the disk for them" + options_.lineBreak;
      const TLineSink::TWritten result = WriteLines(note);
      lock.lock();
      if (result.outcome == TOutcome::Done) {
        full_ = false;
        lock.unlock();
        Message(options_.name + " has room again; " + std::to_string(left) +
                " lines were left out of it, and a line in it says so");
        lock.lock();
        continue;
      }
      // Still full (or stopped, or failed): the note and the lines queued behind it are left out.
      droppedLines_ += left + CountLines(pending_.data(), pending_.size());
      pending_.clear();
      dropping_ = true;
      if (result.outcome == TOutcome::Full) continue;
      if (result.outcome == TOutcome::Failed) {
        failed_.store(true);
        lock.unlock();
        Message(FailureWords(result.error));
        lock.lock();
      }
      break;
    }
    if (!pending_.empty()) {
      writing_.swap(pending_);
      inFlight_.store(writing_.size());
      lock.unlock();
      const TLineSink::TWritten result = WriteLines(writing_);
      const std::size_t unwritten = CountLines(writing_.data() + result.done, writing_.size() - result.done);
      writing_.clear();
      inFlight_.store(0);
      if (writing_.capacity() > kKeepCapacity) std::string().swap(writing_);
      if (result.outcome == TOutcome::Full) {
        lock.lock();
        // What was not written, and what came meanwhile, is left out; what comes next too, until
        // there is room again.
        full_ = true;
        dropping_ = true;
        droppedLines_ += unwritten + CountLines(pending_.data(), pending_.size());
        pending_.clear();
        caughtUp_ = true;
        idle_.notify_all();
        lock.unlock();
        Message(options_.name + ": " + sink_->ErrorWords(result.error) +
                "; lines are left out of it until there is room again (tried each second)");
        lock.lock();
        continue;
      }
      if (result.outcome == TOutcome::Failed) {
        failed_.store(true);
        if (!sink_->ReaderGone(result.error) || !onFailure_) Message(FailureWords(result.error));
        if (onFailure_) onFailure_(result.error);
      }
      lock.lock();
      if (result.outcome != TOutcome::Done) {
        unwrittenLines_ += unwritten;
        break;
      }
      continue;
    }
    // Everything taken so far is written: the reader has caught up.
    if (droppedLines_ > 0) {
      const std::size_t dropped = std::exchange(droppedLines_, 0);
      dropping_ = false;
      lock.unlock();
      Message(options_.name + " did not keep up; " + std::to_string(dropped) + " lines were left out of it" +
              LostLinesWords());
      lock.lock();
      continue;
    }
    caughtUp_ = true;
    idle_.notify_all();
    wake_.wait(lock, [this] { return stop_ || !pending_.empty() || droppedLines_ > 0; });
  }
  // Stopped, or the output failed: whatever is still queued is given up, and said so.
  const bool failed = failed_.load();
  if (!failed) unwrittenLines_ += CountLines(pending_.data(), pending_.size());
  pending_.clear();
  const std::size_t lost = unwrittenLines_ + droppedLines_;
  lastWords_.store(true);
  lock.unlock();
  if (lost > 0 && !failed)
    Message(options_.name + " did not take its last " + std::to_string(lost) +
                " lines before the end; they were not written to it" +
                (options_.windowShown ? " (the window had them)" : " and are lost"),
            true);
  lock.lock();
  ended_ = true;
  idle_.notify_all();
}

// Buffers hold whole lines, so the bytes written since the last line break in `data` are the start
// of a line the output did not take whole. They are taken back off the output's end (where the next
// write goes), which keeps a file a sequence of whole lines.
TLineSink::TWritten TLineWriter::WriteLines(std::string_view data) {
  TLineSink::TWritten result;
  while (result.done < data.size()) {
    const TLineSink::TWritten part = sink_->WriteSome(data.substr(result.done), stopping_, true);
    result.done += part.done;
    inFlight_.fetch_sub(std::min(part.done, inFlight_.load()));
    written_.fetch_add(part.done);
    if (part.outcome == TOutcome::Done) continue;
    result.outcome = part.outcome;
    result.error = part.error;
    const std::size_t lineEnd = data.substr(0, result.done).rfind('\n');
    const std::size_t whole = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
    if (result.done > whole) sink_->TakeBack(result.done - whole);
    result.done = whole;
    break;
  }
  return result;
}

void TLineWriter::Message(const std::string& text, bool last) { sink_->Say(text, last ? abandon_ : stopping_, !last); }
