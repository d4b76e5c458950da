// The Telnet protocol (option negotiation, subnegotiation, IAC escaping) with the COM port control
// option of RFC 2217, as a client speaks it to a port server. Plain C++ with no I/O: bytes from the
// server go in and come out as data bytes, replies to send back and the server's answers; requests
// come out as bytes to send. Every byte from the network is untrusted: the decoder keeps bounded
// state (a subnegotiation longer than any this option uses is dropped whole), and what it produces
// is never more than a few bytes for each byte that came in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

namespace telnet {
constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t SE = 240;

constexpr std::uint8_t BINARY = 0;
constexpr std::uint8_t SUPPRESS_GO_AHEAD = 3;
constexpr std::uint8_t COM_PORT_OPTION = 44;
}  // namespace telnet

// RFC 2217's commands as the client sends them; the server answers each with the same number plus
// kServerOffset.
namespace comport {
constexpr std::uint8_t SIGNATURE = 0;
constexpr std::uint8_t SET_BAUDRATE = 1;
constexpr std::uint8_t SET_DATASIZE = 2;
constexpr std::uint8_t SET_PARITY = 3;
constexpr std::uint8_t SET_STOPSIZE = 4;
constexpr std::uint8_t SET_CONTROL = 5;
constexpr std::uint8_t NOTIFY_LINESTATE = 6;
constexpr std::uint8_t NOTIFY_MODEMSTATE = 7;
constexpr std::uint8_t FLOWCONTROL_SUSPEND = 8;
constexpr std::uint8_t FLOWCONTROL_RESUME = 9;
constexpr std::uint8_t SET_LINESTATE_MASK = 10;
constexpr std::uint8_t SET_MODEMSTATE_MASK = 11;
constexpr std::uint8_t PURGE_DATA = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values
constexpr std::uint8_t PARITY_NONE = 1, PARITY_ODD = 2, PARITY_EVEN = 3, PARITY_MARK = 4, PARITY_SPACE = 5;
// SET-STOPSIZE values
constexpr std::uint8_t STOP_1 = 1, STOP_2 = 2, STOP_1_5 = 3;
// SET-CONTROL values
constexpr std::uint8_t FLOW_NONE = 1, FLOW_XONXOFF = 2, FLOW_HARDWARE = 3;
constexpr std::uint8_t BREAK_ON = 5, BREAK_OFF = 6;
constexpr std::uint8_t DTR_ON = 8, DTR_OFF = 9;
constexpr std::uint8_t RTS_ON = 11, RTS_OFF = 12;
// PURGE-DATA values
constexpr std::uint8_t PURGE_RECEIVE = 1, PURGE_TRANSMIT = 2, PURGE_BOTH = 3;
// NOTIFY-LINESTATE bits that are errors of the line
constexpr std::uint8_t LINE_BREAK = 0x10, LINE_FRAMING = 0x08, LINE_PARITY = 0x04, LINE_OVERRUN = 0x02;
}  // namespace comport

// What the server said through the COM port option. Each kind of answer counts how often it came,
// so that a caller can wait for the answer to its own request.
enum class Answer : std::uint8_t {
  BaudRate,
  DataSize,
  Parity,
  StopSize,
  Flow,
  Break,
  Dtr,
  Rts,
  InboundFlow,
  Purge,
  Signature,
  LineState,
  ModemState,
  Count
};

struct ComPortState {
  std::uint32_t baudRate = 0;
  std::uint8_t dataSize = 0;
  std::uint8_t parity = 0;
  std::uint8_t stopSize = 0;
  std::uint8_t flow = 0;  // the last SET-CONTROL answer in each group of values
  std::uint8_t brk = 0;
  std::uint8_t dtr = 0;
  std::uint8_t rts = 0;
  std::uint8_t modemState = 0;  // the last NOTIFY-MODEMSTATE
  std::uint8_t lineErrors = 0;  // NOTIFY-LINESTATE error bits since they were last taken
  std::uint32_t breaks = 0, framing = 0, parityErrors = 0, overruns = 0;  // notifications with each bit
  bool suspended = false;  // FLOWCONTROL-SUSPEND came and no RESUME since
  std::array<std::uint32_t, static_cast<std::size_t>(Answer::Count)> counts{};

  std::uint32_t count(Answer a) const { return counts[static_cast<std::size_t>(a)]; }
};

class TelnetCodec {
 public:
  // The longest subnegotiation kept: RFC 2217's longest is a signature, and a server's signature
  // text is cut to fit. Anything longer is dropped whole when it ends.
  static constexpr std::size_t kMaxSubnegotiation = 64;

  // Where one side stands on an option (RFC 1143 without the states for switching off, which this
  // client never asks for).
  enum class Option : std::uint8_t { No, Yes, WantYes };

  // The requests that open a session: the client will do COM-PORT-OPTION, and BINARY and
  // SUPPRESS-GO-AHEAD both ways.
  void Open(std::vector<std::uint8_t>& out);

  // Decodes `n` bytes from the server in place: the data bytes among them are moved to the front of
  // `bytes`, in order, and their count is answered; replies are appended to `out`.
  std::size_t Receive(std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& out);
  // The same, with the data bytes appended to `data`.
  void Receive(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);

  // Appends `n` data bytes for the server: IAC doubled, and, while the client may not send binary,
  // a bare CR followed by NUL as the network virtual terminal wants it.
  void EncodeData(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) const;
  // Where the first `wire` bytes of EncodeData(in, n) end among the data bytes: answers how many
  // data bytes began within them, and sets `wireEnd` to where the last of those ends (past `wire`
  // when its second byte was cut off).
  std::size_t SplitEncoded(const std::uint8_t* in, std::size_t n, std::size_t wire, std::size_t& wireEnd) const;

  // Appends one COM port request: IAC SB COM-PORT-OPTION command payload IAC SE, payload escaped.
  static void EncodeCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t n,
                            std::vector<std::uint8_t>& out);
  static void EncodeCommand(std::uint8_t command, std::uint8_t value, std::vector<std::uint8_t>& out) {
    EncodeCommand(command, &value, 1, out);
  }
  static void EncodeBaudRate(std::uint32_t rate, std::vector<std::uint8_t>& out);

  Option us(std::uint8_t option) const { return us_[option]; }
  Option him(std::uint8_t option) const { return him_[option]; }
  // The server has agreed to COM port control, or has refused it.
  bool comPortAgreed() const { return us_[telnet::COM_PORT_OPTION] == Option::Yes; }
  bool comPortRefused() const { return refusedComPort_; }
  const ComPortState& state() const { return state_; }
  // The NOTIFY-LINESTATE error bits since the last call.
  std::uint8_t TakeLineErrors() {
    const std::uint8_t e = state_.lineErrors;
    state_.lineErrors = 0;
    return e;
  }

 private:
  enum class State : std::uint8_t { Data, Iac, Verb, SbOption, SbData, SbIac };
  // COM-PORT-OPTION is an option the client does (WILL) and the server accepts (DO); BINARY and
  // SUPPRESS-GO-AHEAD are wanted both ways; every other option is refused.
  static bool WantedByUs(std::uint8_t option) {
    return option == telnet::BINARY || option == telnet::SUPPRESS_GO_AHEAD || option == telnet::COM_PORT_OPTION;
  }
  static bool WantedOfHim(std::uint8_t option) {
    return option == telnet::BINARY || option == telnet::SUPPRESS_GO_AHEAD;
  }
  bool Doubled(const std::uint8_t* in, std::size_t i, std::size_t n) const;
  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
  void Subnegotiation();
  static void Put3(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
    out.push_back(telnet::IAC);
    out.push_back(verb);
    out.push_back(option);
  }

  State decoder_ = State::Data;
  std::uint8_t verb_ = 0;
  bool crSeen_ = false;  // the last data byte was CR, and the server does not send binary
  std::uint8_t sbOption_ = 0;
  bool sbOverflow_ = false;
  std::size_t sbLength_ = 0;
  std::array<std::uint8_t, kMaxSubnegotiation> sb_{};
  std::array<Option, 256> us_{};   // options this client does
  std::array<Option, 256> him_{};  // options the server does
  bool refusedComPort_ = false;
  ComPortState state_;
};

}  // namespace net
