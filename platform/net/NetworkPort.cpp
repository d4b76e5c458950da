#include "NetworkPort.h"

#include "ByteQueue.h"
#include "CommTimeouts.h"
#include "DcbCheck.h"
#include "PlatformReports.h"
#include "ReaderThread.h"
#include "Socket.h"
#include "TelnetCodec.h"
#include "WinApi.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace win32 {

static_assert(NET_SETDTR == SETDTR && NET_CLRDTR == CLRDTR && NET_SETRTS == SETRTS && NET_CLRRTS == CLRRTS,
              "EscapeCommFunction's functions reach the network port as they are");

namespace {

using Clock = CommClock;

thread_local std::string openFailure;  // the words for this thread's last failed open
thread_local NetworkWaitHook waitHook = nullptr;

// Whether a wait on this thread goes on: the wait hook's answer, when there is one.
bool KeepWaiting() { return waitHook == nullptr || waitHook(); }

constexpr const char* kFloodReason =
    "the server flooded the connection with requests and read none of the answers (a protocol abuse), so it was cut "
    "off";

// A failed open: `code` as the thread's last error, `detail` as the open's words for it.
HANDLE FailOpen(DWORD code, std::string detail) {
  openFailure = std::move(detail);
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string ParityWord(BYTE parity) {
  static const char* const words[] = {"no parity", "odd parity", "even parity", "mark parity", "space parity"};
  return parity <= SPACEPARITY ? words[parity] : "parity " + std::to_string(parity);
}

std::string StopWord(BYTE stop) {
  return stop == ONESTOPBIT ? "1 stop bit" : stop == ONE5STOPBITS ? "1.5 stop bits" : "2 stop bits";
}

std::mutex notesMutex;
TNetworkPortNotes notesSink;  // unset: standard error

// One line of what a port noticed and went on with.
void Note(const std::string& line) {
  TNetworkPortNotes sink;
  {
    const std::lock_guard<std::mutex> lock(notesMutex);
    sink = notesSink;
  }
  if (sink)
    sink(line);
  else
    PlatformReport(line);
}

}  // namespace

void SetNetworkPortNotes(TNetworkPortNotes sink) {
  const std::lock_guard<std::mutex> lock(notesMutex);
  notesSink = std::move(sink);
}

class NetworkPort {
 public:
  // Input bytes queued for ReadFile: room for a burst between two polls of a fast line.
  static constexpr std::size_t kMinCapacity = 1024 * 1024;
  // What the reader takes from the socket at once, into the queue itself (decoding never makes more
  // data than it took), so the reader waits until the queue has this much room.
  static constexpr std::size_t kChunk = 16 * 1024;
  // Bytes for the server not yet taken by the socket, when SetupComm has not said.
  static constexpr std::size_t kDefaultOutQueue = 64 * 1024;
  // Replies to the server that the server does not read are dropped past this (with the connection).
  static constexpr std::size_t kMaxPending = 1024 * 1024;
  // A gulp smaller than this is a trickle: the reader rests kRestMs after it (see Run).
  static constexpr std::size_t kSmallGulp = 1024;
  static constexpr int kRestMs = 4;
  // How often the reader, waiting for the server, looks for output a write left for the socket.
  static constexpr int kPendingCheckMs = 200;
  // How long a close waits for the socket to take output that writes counted as sent.
  static constexpr int kCloseDrainMs = 500;

  // `openDeadline`: the open as a whole (the connect, the negotiation, the first settings and purge)
  // ends by then.
  NetworkPort(std::string name, bool rfc2217, net::Socket socket, Clock::time_point openDeadline)
      : name_(std::move(name)), rfc2217_(rfc2217), socket_(socket), openDeadline_(openDeadline) {}

  // A close hands the socket what is still queued (HandOverOutput), then ends the connection in order:
  // input the server sent and nobody read is taken off the socket first, since a socket closed with
  // unread input resets the connection, and a reset drops what the system still has to send.
  ~NetworkPort() {
    HandOverOutput();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      net::DiscardInput(socket_);
    }
    net::ShutdownSocket(socket_);
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    net::DiscardInput(socket_);
    net::CloseSocket(socket_);
  }

  bool Start() {
    // The opening requests go out before the reader can see anything of the server's, so that the
    // server's answers find them asked.
    if (rfc2217_) {
      codec_.Open(pending_);
      MarkCommands();
      Flush();
    }
    return StartReaderThread(thread_, "serial-network", [this] { Run(); });
  }

  // Failure with `code` as the calling thread's last error, and `detail` as this port's words for it
  // (FailureDetail), replacing those of an earlier failure.
  BOOL Fail(DWORD code, std::string detail = {}) const {
    {
      const std::lock_guard<std::mutex> lock(detailMutex_);
      detail_ = std::move(detail);
    }
    return FailWith(code);
  }

  std::string FailureDetail() const {
    const std::lock_guard<std::mutex> lock(detailMutex_);
    return detail_;
  }

  // A flood of requests is the one reason this side cuts a connection off.
  std::string LossReason() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return endReason_ == kFloodReason ? endReason_ : std::string();
  }

  // Opens the Telnet session and waits for the server to agree to COM port control.
  BOOL Negotiate() {
    std::unique_lock<std::mutex> lock(mutex_);
    const AnswerWait wait = AnswerDeadline();
    const Clock::time_point deadline = wait.deadline;
    while (!codec_.comPortAgreed() && !codec_.comPortRefused() && !Dropped() && Clock::now() < deadline)
      if (!WaitForServer(lock, deadline)) return FailGivenUp();
    if (codec_.comPortRefused())
      return Fail(ERROR_NOT_SUPPORTED,
                  "the server does not speak RFC 2217 (it refused the COM port option); "
                  "for a raw TCP port use tcp://");
    if (Dropped())
      return endReason_ == kFloodReason ? FailDropped()
                                        : Fail(ERROR_DEVICE_NOT_CONNECTED, "the server closed the connection at once");
    if (!codec_.comPortAgreed())
      return Fail(ERROR_NOT_SUPPORTED, "the server does not speak RFC 2217 (no answer to the COM port option " +
                                           wait.words + "); for a raw TCP port use tcp://");
    // Modem inputs and line errors come as notifications.
    net::TelnetCodec::EncodeCommand(net::comport::SET_MODEMSTATE_MASK, 0xFF, pending_);
    net::TelnetCodec::EncodeCommand(
        net::comport::SET_LINESTATE_MASK,
        net::comport::LINE_BREAK | net::comport::LINE_FRAMING | net::comport::LINE_PARITY | net::comport::LINE_OVERRUN,
        pending_);
    MarkCommands();
    Flush();
    return TRUE;
  }

  BOOL SetCommState(const DCB& dcb) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!rfc2217_) {
      dcb_ = dcb;
      return TRUE;
    }
    if (Dropped()) return FailDropped();
    using namespace net::comport;
    const net::ComPortState before = codec_.state();
    const bool hardware = (dcb.Flags & DCB_fOutxCtsFlow) != 0 || RtsControlOf(dcb) == RTS_CONTROL_HANDSHAKE;
    const bool software = (dcb.Flags & (DCB_fOutX | DCB_fInX)) != 0;
    const std::uint8_t flow = hardware ? FLOW_HARDWARE : software ? FLOW_XONXOFF : FLOW_NONE;
    const DWORD dtr = DtrControlOf(dcb);
    const DWORD rts = RtsControlOf(dcb);
    static constexpr std::uint8_t kParity[] = {PARITY_NONE, PARITY_ODD, PARITY_EVEN, PARITY_MARK, PARITY_SPACE};
    static constexpr std::uint8_t kStop[] = {STOP_1, STOP_1_5, STOP_2};
    // Control first: a server answers in order, so once the line settings are answered, any answer
    // to these has come too.
    net::TelnetCodec::EncodeCommand(SET_CONTROL, flow, pending_);
    net::TelnetCodec::EncodeCommand(SET_CONTROL, dtr == DTR_CONTROL_DISABLE ? DTR_OFF : DTR_ON, pending_);
    if (rts != RTS_CONTROL_HANDSHAKE)
      net::TelnetCodec::EncodeCommand(SET_CONTROL, rts == RTS_CONTROL_DISABLE ? RTS_OFF : RTS_ON, pending_);
    net::TelnetCodec::EncodeBaudRate(dcb.BaudRate, pending_);
    ++baudAsked_;
    net::TelnetCodec::EncodeCommand(SET_DATASIZE, dcb.ByteSize, pending_);
    net::TelnetCodec::EncodeCommand(SET_PARITY, kParity[dcb.Parity], pending_);
    net::TelnetCodec::EncodeCommand(SET_STOPSIZE, kStop[dcb.StopBits], pending_);
    MarkCommands();
    Flush();

    using net::Answer;
    const auto answered = [&](Answer a) { return codec_.state().count(a) != before.count(a); };
    const Answer line[] = {Answer::BaudRate, Answer::DataSize, Answer::Parity, Answer::StopSize};
    const auto allAnswered = [&] { return std::all_of(std::begin(line), std::end(line), answered); };
    const AnswerWait wait = AnswerDeadline();
    const Clock::time_point deadline = wait.deadline;
    while (!allAnswered() && !Dropped() && Clock::now() < deadline)
      if (!WaitForServer(lock, deadline)) return FailGivenUp();
    if (!allAnswered()) {
      if (Dropped()) return FailDropped();
      return Fail(ERROR_SEM_TIMEOUT, "the server did not answer the line settings " + wait.words);
    }
    const net::ComPortState& got = codec_.state();
    std::string refused;
    const auto refuse = [&refused](const std::string& asked, const std::string& answer) {
      refused += (refused.empty() ? "" : ", ") + asked + " (it answered " + answer + ")";
    };
    if (got.baudRate != dcb.BaudRate)
      refuse(std::to_string(dcb.BaudRate) + " bit/s", std::to_string(got.baudRate) + " bit/s");
    if (got.dataSize != dcb.ByteSize) refuse(std::to_string(dcb.ByteSize) + " data bits", std::to_string(got.dataSize));
    if (got.parity != kParity[dcb.Parity]) {
      const auto p = std::find(std::begin(kParity), std::end(kParity), got.parity);
      refuse(ParityWord(dcb.Parity), p != std::end(kParity) ? ParityWord(static_cast<BYTE>(p - kParity))
                                                            : "parity " + std::to_string(got.parity));
    }
    if (got.stopSize != kStop[dcb.StopBits]) {
      const auto s = std::find(std::begin(kStop), std::end(kStop), got.stopSize);
      refuse(StopWord(dcb.StopBits), s != std::end(kStop) ? StopWord(static_cast<BYTE>(s - kStop))
                                                          : "stop size " + std::to_string(got.stopSize));
    }
    if (answered(Answer::Flow) && got.flow != flow) {
      static const char* const kFlowWords[] = {"", "no flow control", "XON/XOFF flow control", "RTS/CTS flow control"};
      refuse(kFlowWords[flow],
             got.flow <= 3 && got.flow > 0 ? kFlowWords[got.flow] : "flow " + std::to_string(got.flow));
    }
    if (!refused.empty()) return Fail(ERROR_INVALID_PARAMETER, "the server refused " + refused);

    // A server may leave control requests unanswered (a pty behind it has no modem lines): that is
    // said once for each kind, and the port goes on.
    std::vector<std::string> unanswered;
    if (!answered(Answer::Flow) && TellUnanswered(Answer::Flow)) unanswered.push_back("flow control");
    if (!answered(Answer::Dtr) && TellUnanswered(Answer::Dtr)) unanswered.push_back("DTR");
    if (rts != RTS_CONTROL_HANDSHAKE && !answered(Answer::Rts) && TellUnanswered(Answer::Rts))
      unanswered.push_back("RTS");
    if (!unanswered.empty()) {
      std::string list;
      for (std::size_t i = 0; i < unanswered.size(); ++i)
        list += (i == 0 ? "" : i + 1 == unanswered.size() ? " and " : ", ") + unanswered[i];
      Note(name_ + ": the server did not answer the " + list + " request" + (unanswered.size() > 1 ? "s" : "") +
           "; going on without them");
    }
    dcb_ = dcb;
    return TRUE;
  }

  BOOL GetCommState(DCB& dcb) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (dcb_.DCBlength == 0) return Fail(ERROR_INVALID_FUNCTION, "no settings were made yet");
    dcb = dcb_;
    return TRUE;
  }

  // An input purge drops what came before it was asked for, and waits for the server's answer (it
  // has purged its own buffers then), up to kNetworkAnswerTimeoutMs. Data that comes meanwhile is
  // kept: a server that never answers must not cost what it sends after the request. Its silence is
  // said once.
  BOOL Purge(DWORD flags) {
    constexpr DWORD kOutput = PURGE_TXABORT | PURGE_TXCLEAR;
    constexpr DWORD kInput = PURGE_RXABORT | PURGE_RXCLEAR;
    if ((flags & ~(kOutput | kInput)) != 0) return Fail(ERROR_INVALID_PARAMETER);
    const bool output = (flags & kOutput) != 0;
    const bool input = (flags & kInput) != 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (output) {
      // Only the data not yet handed to the socket can be taken back; commands stay.
      pending_.resize(pendingBegin_ + std::min(pending_.size() - pendingBegin_, pendingCommands_));
    }
    if (input) {
      // What came before the purge was asked for: the queue and what the socket holds now. Data
      // that comes later is data, whether or not the server ever answers the purge.
      DrainSocket();
      queue_.Clear();
      room_.notify_all();
    }
    if (!rfc2217_ || Dropped() || (!input && !output)) return TRUE;
    const std::uint32_t purges = codec_.state().count(net::Answer::Purge);
    net::TelnetCodec::EncodeCommand(net::comport::PURGE_DATA,
                                    input && output ? net::comport::PURGE_BOTH
                                    : input         ? net::comport::PURGE_RECEIVE
                                                    : net::comport::PURGE_TRANSMIT,
                                    pending_);
    MarkCommands();
    Flush();
    if (!input) return TRUE;
    const AnswerWait wait = AnswerDeadline();
    const Clock::time_point deadline = wait.deadline;
    while (codec_.state().count(net::Answer::Purge) == purges && !Dropped() && Clock::now() < deadline)
      if (!WaitForServer(lock, deadline)) return FailGivenUp();
    if (codec_.state().count(net::Answer::Purge) == purges && !Dropped() && TellUnanswered(net::Answer::Purge))
      Note(name_ + ": the server did not answer the purge " + wait.words + "; data it sends is shown as it comes");
    return TRUE;
  }

  BOOL Setup(DWORD inQueue, DWORD outQueue) {
    if (inQueue == 0 || outQueue == 0) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(mutex_);
    if (inQueue > queue_.Capacity()) {
      if (!queue_.Reserve(inQueue)) return Fail(ERROR_GEN_FAILURE);
      room_.notify_all();
    }
    outQueueSize_ = outQueue;
    return TRUE;
  }

  BOOL SetTimeouts(const COMMTIMEOUTS& t) {
    const std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = t;
    return TRUE;
  }

  BOOL ClearError(DWORD* errors, COMSTAT* stat) {
    std::unique_lock<std::mutex> lock(mutex_);
    opening_ = false;
    if (errors != nullptr) *errors = 0;
    if (stat != nullptr) *stat = COMSTAT{};
    Flush();
    // The count is what the socket has received: what it holds now joins the queue first.
    DrainSocket();
    if (ended_ && queue_.Empty()) return FailDropped();
    if (stat != nullptr) {
      stat->cbInQue = static_cast<DWORD>(queue_.Size());
      stat->cbOutQue = static_cast<DWORD>(pending_.size() - pendingBegin_);
    }
    if (errors != nullptr) {
      using namespace net::comport;
      const std::uint8_t e = codec_.TakeLineErrors();
      *errors = ((e & LINE_BREAK) ? CE_BREAK : 0) | ((e & LINE_FRAMING) ? CE_FRAME : 0) |
                ((e & LINE_PARITY) ? CE_RXPARITY : 0) | ((e & LINE_OVERRUN) ? CE_OVERRUN : 0);
    }
    return TRUE;
  }

  BOOL LineErrorCounts(CommLineErrorCounts& counts) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!rfc2217_) return Fail(ERROR_INVALID_FUNCTION, "a raw TCP port has no line errors to count");
    const net::ComPortState& s = codec_.state();
    counts.framing = s.framing;
    counts.parity = s.parityErrors;
    counts.overrun = s.overruns;
    counts.bufferOverrun = 0;
    counts.breaks = s.breaks;
    counts.open = openNumber_;
    return TRUE;
  }

  // Read time-outs as for a local device (CommTimeouts.h).
  BOOL Read(std::uint8_t* out, DWORD toRead, DWORD& got) {
    std::unique_lock<std::mutex> lock(mutex_);
    opening_ = false;
    got = 0;
    if (toRead == 0) return ended_ ? FailDropped() : TRUE;
    const auto wait = [&](std::optional<Clock::time_point> until) {
      const auto ready = [this] { return !queue_.Empty() || ended_; };
      ++waiting_;
      if (until)
        arrived_.wait_until(lock, *until, ready);
      else
        arrived_.wait(lock, ready);
      --waiting_;
      return !queue_.Empty();
    };
    got = ReadWithin(
        timeouts_, toRead, [&](DWORD offset, DWORD max) { return Take(out + offset, max); }, wait,
        [] { return Clock::now(); });
    if (got == 0 && ended_) return FailDropped();
    return TRUE;
  }

  // The write time-out is multiplier * count + constant for the whole call (both zero: none). What
  // counts as sent is what the socket took: the system delivers that even after a close, while
  // bytes still queued here when the time-out ends are taken back, so a close has nothing of them
  // to drop.
  BOOL Write(const std::uint8_t* in, DWORD toWrite, DWORD& sent) {
    std::unique_lock<std::mutex> lock(mutex_);
    opening_ = false;
    sent = 0;
    if (toWrite == 0) return TRUE;
    const std::optional<Clock::time_point> deadline = WriteDeadline(timeouts_, toWrite, Clock::now());
    const std::size_t limit = outQueueSize_ != 0 ? outQueueSize_ : kDefaultOutQueue;
    std::vector<Piece> pieces;  // this call's data in the output queue, not yet all taken by the socket
    for (;;) {
      if (Dropped()) {
        sent -= TakeBack(in, pieces);
        return FailDropped();
      }
      Flush();
      const std::size_t queued = pending_.size() - pendingBegin_;
      const bool suspended = rfc2217_ && codec_.state().suspended;
      if (!suspended && queued < limit && sent < toWrite) {
        // Each byte takes at most two on the wire: move what surely fits.
        const std::size_t n = std::min<std::size_t>(toWrite - sent, std::max<std::size_t>((limit - queued) / 2, 1));
        while (!pieces.empty() && pieces.front().wireLast <= wireSent_) pieces.erase(pieces.begin());
        pieces.push_back({wireSent_ + queued, 0, sent, n});
        if (rfc2217_)
          codec_.EncodeData(in + sent, n, pending_);
        else
          pending_.insert(pending_.end(), in + sent, in + sent + n);
        pieces.back().wireLast = wireSent_ + (pending_.size() - pendingBegin_);
        sent += static_cast<DWORD>(n);
        continue;
      }
      // All taken: done once the socket has it all (within the time-outs), so that nothing of it
      // waits on this side for a later call.
      if (sent == toWrite && pendingBegin_ == pending_.size()) return TRUE;
      if (deadline && Clock::now() >= *deadline) {
        sent -= TakeBack(in, pieces);
        return TRUE;
      }
      const int waitMs = deadline ? static_cast<int>(std::min<std::int64_t>(MsUntil(*deadline), 50)) : 50;
      if (suspended) {
        ++waiting_;
        arrived_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 1)));
        --waiting_;
      } else {
        lock.unlock();
        net::WaitSocket(socket_, false, true, waitMs);
        lock.lock();
      }
    }
  }

  BOOL ModemStatus(DWORD& status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status = 0;
    if (!rfc2217_) return Fail(ERROR_NOT_SUPPORTED, "a raw TCP port has no modem lines");
    if (Dropped()) return FailDropped();
    // NOTIFY-MODEMSTATE's high bits are CD, RI, DSR and CTS, where GetCommModemStatus has them.
    status = codec_.state().modemState & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    return TRUE;
  }

  // A control line or the break, as SET-CONTROL. The server answers with the state it set, and an
  // answer of another state is refused, as the settings are. A server may leave the request
  // unanswered (a pty behind it has no modem lines): a query of the baud rate follows it, and since a
  // server answers in order, once that query is answered no answer to the request is coming. The
  // request then counts as sent, said once; so it does when the server answers nothing at all within
  // kNetworkControlAnswerTimeoutMs, so that no call holds the thread longer.
  BOOL Escape(DWORD function) {
    using namespace net::comport;
    using net::Answer;
    struct Control {
      DWORD function;
      std::uint8_t value, on, off;
      Answer group;
      const char* name;
    };
    static constexpr Control kControls[] = {
        {NET_SETDTR, DTR_ON, DTR_ON, DTR_OFF, Answer::Dtr, "DTR"},
        {NET_CLRDTR, DTR_OFF, DTR_ON, DTR_OFF, Answer::Dtr, "DTR"},
        {NET_SETRTS, RTS_ON, RTS_ON, RTS_OFF, Answer::Rts, "RTS"},
        {NET_CLRRTS, RTS_OFF, RTS_ON, RTS_OFF, Answer::Rts, "RTS"},
        {NET_SETBREAK, BREAK_ON, BREAK_ON, BREAK_OFF, Answer::Break, "break"},
        {NET_CLRBREAK, BREAK_OFF, BREAK_ON, BREAK_OFF, Answer::Break, "break"},
    };
    const auto control = std::find_if(std::begin(kControls), std::end(kControls),
                                      [function](const Control& c) { return c.function == function; });
    if (control == std::end(kControls)) return Fail(ERROR_INVALID_PARAMETER);
    const bool isBreak = control->group == Answer::Break;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!rfc2217_)
      return Fail(ERROR_NOT_SUPPORTED,
                  isBreak ? "a raw TCP port cannot send a break" : "a raw TCP port has no modem lines");
    if (Dropped()) return FailDropped();

    const std::uint32_t answersBefore = codec_.state().count(control->group);
    net::TelnetCodec::EncodeCommand(SET_CONTROL, control->value, pending_);
    net::TelnetCodec::EncodeBaudRate(0, pending_);  // a query: its answer comes after any to the control
    ++baudAsked_;
    MarkCommands();
    Flush();
    const auto answered = [&] { return codec_.state().count(control->group) != answersBefore; };
    const auto passed = [&] { return codec_.state().count(Answer::BaudRate) >= baudAsked_; };
    Clock::time_point deadline = After(Clock::now(), kNetworkControlAnswerTimeoutMs);
    if (opening_) deadline = std::min(deadline, openDeadline_);
    while (!answered() && !passed() && !Dropped() && Clock::now() < deadline)
      if (!WaitForServer(lock, deadline)) return FailGivenUp();
    if (answered()) {
      const net::ComPortState& got = codec_.state();
      const std::uint8_t state = isBreak ? got.brk : control->group == Answer::Dtr ? got.dtr : got.rts;
      if (state == control->value) return TRUE;
      const auto word = [&](std::uint8_t v) {
        return std::string(control->name) + (v == control->on    ? " on"
                                             : v == control->off ? " off"
                                                                 : " state " + std::to_string(v));
      };
      return Fail(ERROR_INVALID_PARAMETER,
                  "the server refused " + word(control->value) + " (it answered " + word(state) + ")");
    }
    if (Dropped()) return FailDropped();
    if (TellUnanswered(control->group)) {
      Note(name_ + ": the server did not answer the " + control->name + " request; taking it as sent");
    }
    return TRUE;
  }

  std::uint64_t openNumber_ = 0;

 private:
  // Takes up to `max` queued bytes; the lock is held.
  DWORD Take(std::uint8_t* out, std::size_t max) {
    const bool wasShort = queue_.Room() < kChunk;
    const std::size_t n = queue_.Take(out, max);
    if (wasShort && n > 0) room_.notify_all();
    return static_cast<DWORD>(n);
  }

  // How long a call waits for the server's answer, and the words for a wait that ran out: the answer
  // time-out, and while the port is still opening (until it is first polled, read or written) no
  // later than the open's deadline.
  struct AnswerWait {
    Clock::time_point deadline;
    std::string words;
  };
  AnswerWait AnswerDeadline() const {
    const Clock::time_point own = After(Clock::now(), kNetworkAnswerTimeoutMs);
    if (opening_ && openDeadline_ < own)
      return {openDeadline_, "within the connect time-out (" + std::to_string(kNetworkConnectTimeoutMs / 1000) + " s)"};
    return {own, "within " + std::to_string(kNetworkAnswerTimeoutMs / 1000) + " s"};
  }

  // A stretch of one write's data in the output queue: its place in the stream of bytes queued for
  // the server (counted since the open) and the data bytes it holds.
  struct Piece {
    std::uint64_t wireFirst, wireLast;
    DWORD dataStart;
    std::size_t n;
  };

  // Takes what of a write's pieces the socket has not taken out of the output queue again; answers
  // the count of data bytes taken back. A data byte whose encoding the socket took in part stays,
  // whole. Bytes queued behind the pieces (replies to the server) stay where they are.
  DWORD TakeBack(const std::uint8_t* in, std::vector<Piece>& pieces) {
    DWORD back = 0;
    for (; !pieces.empty() && pieces.back().wireLast > wireSent_; pieces.pop_back()) {
      const Piece& p = pieces.back();
      std::size_t keepData = 0, keepWire = 0;
      if (p.wireFirst < wireSent_) {
        const std::size_t taken = static_cast<std::size_t>(wireSent_ - p.wireFirst);
        keepData = rfc2217_ ? codec_.SplitEncoded(in + p.dataStart, p.n, taken, keepWire) : (keepWire = taken);
      }
      const std::size_t from = pendingBegin_ + static_cast<std::size_t>(p.wireFirst + keepWire - wireSent_);
      const std::size_t to =
          std::min(pending_.size(), pendingBegin_ + static_cast<std::size_t>(p.wireLast - wireSent_));
      if (from < to) {
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(from),
                       pending_.begin() + static_cast<std::ptrdiff_t>(to));
        const std::size_t before = from - pendingBegin_;  // commands are counted from the queue's start
        if (pendingCommands_ > before) pendingCommands_ -= std::min(pendingCommands_ - before, to - from);
      }
      back += static_cast<DWORD>(p.n - keepData);
      if (keepData > 0) break;  // the pieces before this one the socket took whole
    }
    pieces.clear();
    return back;
  }

  // Commands that are queued for the server stay when output is purged: they are counted from the
  // start of what is pending, and data queued after them may go.
  void MarkCommands() { pendingCommands_ = pending_.size() - pendingBegin_; }

  // Hands the socket what it takes now; the lock is held. A failed send means the connection has
  // dropped: calls that send fail from then on, but the port ends only once the reader has taken
  // everything the socket received (see ReceiveNow).
  void Flush() {
    while (pendingBegin_ < pending_.size() && !sendFailed_) {
      bool wouldBlock = false;
      const long n =
          net::SendSome(socket_, pending_.data() + pendingBegin_, pending_.size() - pendingBegin_, wouldBlock);
      if (n <= 0) {
        if (!wouldBlock) sendFailed_ = true;
        break;
      }
      pendingBegin_ += static_cast<std::size_t>(n);
      wireSent_ += static_cast<std::uint64_t>(n);
      pendingCommands_ -= std::min(pendingCommands_, static_cast<std::size_t>(n));
    }
    if (pendingBegin_ == pending_.size()) {
      pending_.clear();
      pendingBegin_ = 0;
    } else if (pendingBegin_ > 64 * 1024 && pendingBegin_ * 2 > pending_.size()) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingBegin_));
      pendingBegin_ = 0;
    }
  }

  // Whether a control request of the kind `a` left unanswered is still to be said: each kind is said
  // once while the port is open.
  bool TellUnanswered(net::Answer a) {
    const std::uint32_t bit = 1u << static_cast<unsigned>(a);
    const bool first = (toldUnanswered_ & bit) == 0;
    toldUnanswered_ |= bit;
    return first;
  }

  // The connection has ended and everything it brought is in the queue; `why` says how, for the
  // calls that fail from now on.
  void End(const char* why = "the connection dropped") {
    ended_ = true;
    endReason_ = why;
    arrived_.notify_all();
  }

  // Whether nothing more can go to the server.
  bool Dropped() const { return ended_ || sendFailed_; }
  BOOL FailDropped() const { return Fail(ERROR_DEVICE_NOT_CONNECTED, endReason_); }
  BOOL FailGivenUp() const { return Fail(ERROR_OPERATION_ABORTED, "the wait for the server was given up"); }

  // Receives what the socket holds now into the input queue, as far as it has room for a chunk,
  // RFC 2217 decoded where it landed; the lock is held. Answers the count taken off the socket (0:
  // it held nothing, or the port has ended). The end of the stream, or a socket with nothing left
  // after a send failed, ends the port: by then every byte the socket received is in the queue.
  std::size_t ReceiveNow() {
    if (ended_ || queue_.Room() < kChunk) return 0;
    std::uint8_t* const got = queue_.Tail(kChunk);
    bool wouldBlock = false;
    const long n = net::ReceiveSome(socket_, got, kChunk, wouldBlock);
    if (n < 0 && wouldBlock) {
      if (sendFailed_) End();
      return 0;
    }
    if (n <= 0) {
      End();
      return 0;
    }
    std::size_t size = static_cast<std::size_t>(n);
    if (rfc2217_) {
      const std::size_t before = pending_.size();
      size = codec_.Receive(got, size, pending_);
      if (pending_.size() != before) MarkCommands();
      Flush();
    }
    queue_.Commit(size);
    if (waiting_ > 0) arrived_.notify_all();
    if (rfc2217_ && pending_.size() - pendingBegin_ > kMaxPending) {
      // A server that floods requests and reads none of the answers: the data it sent so far stays.
      End(kFloodReason);
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  // Takes everything the socket holds now, as far as the queue has room; the lock is held.
  void DrainSocket() {
    while (ReceiveNow() > 0) {
    }
  }

  // At close: what is still queued for the server (replies, and the second byte of a doubled IAC a
  // write counted as sent) is handed to the socket, waiting up to kCloseDrainMs for it to take it.
  void HandOverOutput() {
    std::unique_lock<std::mutex> lock(mutex_);
    Flush();
    const Clock::time_point deadline = After(Clock::now(), kCloseDrainMs);
    while (pendingBegin_ < pending_.size() && !Dropped() && Clock::now() < deadline) {
      lock.unlock();
      net::WaitSocket(socket_, false, true, static_cast<int>(MsUntil(deadline)));
      lock.lock();
      Flush();
    }
  }

  // Waits for the reader to bring something from the server, sending what is pending meanwhile;
  // false when the thread's wait hook gave the wait up.
  bool WaitForServer(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    const Clock::time_point slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(20));
    ++waiting_;
    arrived_.wait_until(lock, slice);
    --waiting_;
    Flush();
    if (waitHook == nullptr) return true;
    lock.unlock();
    const bool goOn = waitHook();
    lock.lock();
    return goOn;
  }

  // The reader. It receives straight into the input queue (with the lock held: a non-blocking
  // receive takes microseconds, and a purge or a new capacity then meets the queue between two
  // receives), and an RFC 2217 stream is decoded where it landed.
  //
  // Wake-ups: a port server sends what its line brought as it comes, often a burst of small
  // segments (ser2net sends 64 bytes at a time, the next when the last is acknowledged), and each
  // wake-up and receive costs more than its bytes. A small gulp after a wait on the socket rests
  // the thread kRestMs, the socket holding what comes meanwhile, and the receive after the rest
  // takes the rest of the burst without a wait. A rest that brought something is followed by
  // another only while the stream flows steadily (the last wait on the socket found bytes within
  // half a rest: bursts a polling period apart, a little early or late, do not count); otherwise
  // the thread waits on the socket again, and a rest that found nothing ends the resting. A large
  // gulp means a fast stream: no rest, so the queue fills as fast as the socket offers. While a
  // call waits for bytes or an answer the thread never rests, so that the call's time-outs see the
  // bytes as they come. A rest ends at once when the connection ends or the port closes.
  void Run() {
    bool rested = false;   // the last round rested: receive at once, without a wait on the socket
    bool flowing = false;  // the last wait on the socket found bytes within half a rest
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_ && !ended_) {
      room_.wait(lock, [this] { return stop_ || queue_.Room() >= kChunk; });
      if (stop_) return;
      const bool afterRest = rested;
      rested = false;
      if (!afterRest) {
        // Output the socket could not take when it was written goes out as the socket takes it,
        // whether or not a call comes to send more. A write may leave some while this thread
        // waits: the wait then looks again after kPendingCheckMs.
        const bool sending = pendingBegin_ < pending_.size();
        lock.unlock();
        const Clock::time_point waited = Clock::now();
        net::WaitSocket(socket_, true, sending, sending ? -1 : kPendingCheckMs);
        flowing = Clock::now() - waited < std::chrono::microseconds(kRestMs * 1000 / 2);
        lock.lock();
        if (stop_) return;
        if (sending) Flush();
        if (ended_) return;
      }
      const std::size_t n = ReceiveNow();
      if (ended_) return;
      if (n == 0) {
        flowing = false;  // a rest that found nothing (or a status query took it): the stream paused
        continue;
      }
      if (n < kSmallGulp && waiting_ == 0 && (!afterRest || flowing)) {
        lock.unlock();
        net::RestSocket(socket_, kRestMs);
        lock.lock();
        rested = true;
      }
    }
  }

  const std::string name_;
  const bool rfc2217_;
  const net::Socket socket_;
  const Clock::time_point openDeadline_;
  bool opening_ = true;  // not polled, read or written yet
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // bytes or answers came, or the connection ended
  int waiting_ = 0;                  // calls waiting on arrived_ (notified only while there are any)
  std::condition_variable room_;     // the input queue has room again, or the port is closing
  net::TelnetCodec codec_;
  TByteQueue queue_{kMinCapacity};     // input bytes for ReadFile
  std::vector<std::uint8_t> pending_;  // bytes for the server the socket has not taken yet
  std::size_t pendingBegin_ = 0;
  std::uint64_t wireSent_ = 0;  // bytes the socket has taken since the open
  std::size_t pendingCommands_ = 0;
  std::size_t outQueueSize_ = 0;
  COMMTIMEOUTS timeouts_{};
  DCB dcb_{};
  bool stop_ = false;
  bool sendFailed_ = false;  // a send failed: the connection has dropped, the reader takes what is left
  bool ended_ = false;       // the reader has taken everything the connection brought
  const char* endReason_ = "the connection dropped";
  std::uint32_t toldUnanswered_ = 0;  // the kinds of control request said to be unanswered
  std::uint32_t baudAsked_ = 0;       // SET-BAUDRATE requests sent, queries included
  mutable std::mutex detailMutex_;    // guards detail_ (taken alone, or inside mutex_)
  mutable std::string detail_;        // the words of the last failed call
};

namespace {

// A network port's handle is its address with the lowest bit set: the object's alignment leaves it
// clear, and no system makes a device handle with it (Linux devices are objects too; Windows
// handles are multiples of 4), so a device's handle is told from a port's without a lookup.
constexpr std::uintptr_t kNetworkHandleMark = 1;
static_assert(alignof(NetworkPort) > kNetworkHandleMark, "a port's address leaves the mark's bit clear");

std::mutex portsLock;
std::set<NetworkPort*>& Ports() {
  static std::set<NetworkPort*> ports;
  return ports;
}

}  // namespace

bool IsNetworkPortName(const char* name) {
  if (name == nullptr) return false;
  const std::string text(name);
  return StartsWithNoCase(text, "rfc2217://") || StartsWithNoCase(text, "tcp://");
}

bool ParseNetworkPortName(const std::string& name, NetworkPortAddress& out, std::string& why) {
  std::string rest;
  if (StartsWithNoCase(name, "rfc2217://")) {
    out.rfc2217 = true;
    rest = name.substr(10);
  } else if (StartsWithNoCase(name, "tcp://")) {
    out.rfc2217 = false;
    rest = name.substr(6);
  } else {
    why = "a network port is named rfc2217://HOST:PORT or tcp://HOST:PORT";
    return false;
  }
  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      why = "an IPv6 address is written in brackets and followed by :PORT, as [::1]:2000";
      return false;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
      why = "the port number is missing (HOST:PORT)";
      return false;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      why = "an IPv6 address is written in brackets, as [::1]:2000";
      return false;
    }
  }
  if (host.empty()) {
    why = "the host is missing (HOST:PORT)";
    return false;
  }
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%')) {
      why = "the host \"" + host + "\" is not a host name or address";
      return false;
    }
  unsigned long number = 0;
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (number = std::stoul(port)) == 0 || number > 65535) {
    why = "the port \"" + port + "\" is not a number from 1 to 65535";
    return false;
  }
  out.host = host;
  out.port = static_cast<std::uint16_t>(number);
  return true;
}

NetworkPort* FindNetworkPort(HANDLE h) {
  const auto value = reinterpret_cast<std::uintptr_t>(h);
  if ((value & kNetworkHandleMark) == 0 || h == INVALID_HANDLE_VALUE) return nullptr;
  auto* port = reinterpret_cast<NetworkPort*>(value & ~kNetworkHandleMark);
  const std::lock_guard<std::mutex> lock(portsLock);
  return Ports().count(port) != 0 ? port : nullptr;
}

HANDLE OpenNetworkPort(const char* name) {
  NetworkPortAddress address;
  std::string why;
  if (!ParseNetworkPortName(name, address, why)) return FailOpen(ERROR_INVALID_PARAMETER, why);
  net::Socket socket = net::kNoSocket;
  std::string detail;
  const Clock::time_point openDeadline = After(Clock::now(), kNetworkConnectTimeoutMs);
  // A lambda, not the function itself: the library then exports no type information for it.
  const auto keepWaiting = [] { return KeepWaiting(); };
  switch (net::ConnectTcp(address.host, address.port, kNetworkConnectTimeoutMs, socket, detail, keepWaiting)) {
    case net::ConnectOutcome::Connected: break;
    case net::ConnectOutcome::Abandoned: return FailOpen(ERROR_OPERATION_ABORTED, "the open was given up");
    case net::ConnectOutcome::HostNotFound:
      return FailOpen(ERROR_BAD_NETPATH, "host " + address.host + " not found (" + detail + ")");
    case net::ConnectOutcome::Refused:
      return FailOpen(ERROR_CONNECTION_REFUSED, "connection refused: nothing listens on port " +
                                                    std::to_string(address.port) + " of " + address.host);
    case net::ConnectOutcome::TimedOut:
      return FailOpen(ERROR_SEM_TIMEOUT, "no answer from " + address.host + " within the connect time-out (" +
                                             std::to_string(kNetworkConnectTimeoutMs / 1000) + " s)");
    case net::ConnectOutcome::LookupTimedOut:
      return FailOpen(ERROR_SEM_TIMEOUT, "no answer from the name server for " + address.host +
                                             " within the connect time-out (" +
                                             std::to_string(kNetworkConnectTimeoutMs / 1000) + " s)");
    case net::ConnectOutcome::Failed:
      return FailOpen(ERROR_GEN_FAILURE, "cannot connect to " + address.host + " (" + detail + ")");
  }
  auto port = std::make_unique<NetworkPort>(name, address.rfc2217, socket, openDeadline);
  if (!port->Start()) return FailOpen(ERROR_GEN_FAILURE, "no thread for the connection");
  if (address.rfc2217 && !port->Negotiate()) {
    const DWORD code = GetLastError();
    std::string words = port->FailureDetail();
    port.reset();
    return FailOpen(code, std::move(words));
  }
  static std::uint64_t opens = 0;
  const std::lock_guard<std::mutex> lock(portsLock);
  port->openNumber_ = ++opens;
  Ports().insert(port.get());
  SetLastError(ERROR_SUCCESS);
  openFailure.clear();
  return reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(port.release()) | kNetworkHandleMark);
}

BOOL NetworkSetCommState(NetworkPort& port, DCB* dcb) {
  if (dcb == nullptr || !IsValidDcb(*dcb)) return port.Fail(ERROR_INVALID_PARAMETER, "settings no serial line takes");
  return port.SetCommState(*dcb);
}
BOOL NetworkGetCommState(NetworkPort& port, DCB* dcb) {
  if (dcb == nullptr) return port.Fail(ERROR_INVALID_PARAMETER);
  return port.GetCommState(*dcb);
}
BOOL NetworkPurgeComm(NetworkPort& port, DWORD flags) { return port.Purge(flags); }
BOOL NetworkSetupComm(NetworkPort& port, DWORD inQueue, DWORD outQueue) { return port.Setup(inQueue, outQueue); }
BOOL NetworkSetCommTimeouts(NetworkPort& port, COMMTIMEOUTS* timeouts) {
  if (timeouts == nullptr) return port.Fail(ERROR_INVALID_PARAMETER);
  return port.SetTimeouts(*timeouts);
}
BOOL NetworkClearCommError(NetworkPort& port, DWORD* errors, COMSTAT* stat) { return port.ClearError(errors, stat); }
BOOL NetworkReadFile(NetworkPort& port, void* buffer, DWORD toRead, DWORD* read) {
  if (read != nullptr) *read = 0;
  if (read == nullptr || (buffer == nullptr && toRead > 0)) return port.Fail(ERROR_INVALID_PARAMETER);
  return port.Read(static_cast<std::uint8_t*>(buffer), toRead, *read);
}
BOOL NetworkWriteFile(NetworkPort& port, const void* buffer, DWORD toWrite, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (written == nullptr || (buffer == nullptr && toWrite > 0)) return port.Fail(ERROR_INVALID_PARAMETER);
  return port.Write(static_cast<const std::uint8_t*>(buffer), toWrite, *written);
}
BOOL NetworkGetCommModemStatus(NetworkPort& port, DWORD* modemStat) {
  if (modemStat == nullptr) return port.Fail(ERROR_INVALID_PARAMETER);
  return port.ModemStatus(*modemStat);
}
BOOL NetworkGetCommLineErrorCounts(NetworkPort& port, CommLineErrorCounts* counts) {
  if (counts == nullptr) return port.Fail(ERROR_INVALID_PARAMETER);
  return port.LineErrorCounts(*counts);
}
BOOL NetworkEscapeCommFunction(NetworkPort& port, DWORD function) { return port.Escape(function); }

BOOL NetworkCloseHandle(NetworkPort& port) {
  {
    const std::lock_guard<std::mutex> lock(portsLock);
    Ports().erase(&port);
  }
  delete &port;
  return TRUE;
}

std::string NetworkFailureDetail(const NetworkPort& port) { return port.FailureDetail(); }
std::string NetworkOpenFailureDetail() { return openFailure; }
void ForgetNetworkOpenFailure() { openFailure.clear(); }
std::string NetworkLossReason(NetworkPort& port) { return port.LossReason(); }

void SetNetworkWaitHook(NetworkWaitHook hook) { waitHook = hook; }

}  // namespace win32
