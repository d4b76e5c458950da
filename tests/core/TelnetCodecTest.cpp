// The Telnet and RFC 2217 codec on its own: bytes from a server in, data, replies and the server's
// answers out. No sockets; every case is a table of bytes.
#include "TelnetCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace net;
using namespace net::telnet;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The two outputs are kept apart because they go opposite ways: data on to the user of the port,
// replies back to the server.
struct Decoded {
  Bytes data;
  Bytes replies;
};

// The codec keeps its place between calls, so consecutive feeds are one stream, while the result
// holds only what this call produced.
Decoded Feed(TelnetCodec& codec, const Bytes& in) {
  Decoded out;
  codec.Receive(in.data(), in.size(), out.data, out.replies);
  return out;
}

// A session as the codec opens it, the server having agreed to everything the client asked.
TelnetCodec Agreed() {
  TelnetCodec codec;
  Bytes opening;
  codec.Open(opening);
  // These answer the five requests of Open one for one, DO for WILL and WILL for DO. Open has to
  // come first: without it the codec would take them as new offers and reply to them.
  Feed(codec, {IAC, DO, COM_PORT_OPTION, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SUPPRESS_GO_AHEAD, IAC, WILL,
               SUPPRESS_GO_AHEAD});
  return codec;
}

// Builds a subnegotiation as the server sends it: the client's command number plus kServerOffset,
// then the value, then IAC SE.
Bytes Answer(std::uint8_t command, Bytes value) {
  Bytes b{IAC, SB, COM_PORT_OPTION, static_cast<std::uint8_t>(command + comport::kServerOffset)};
  for (std::uint8_t v : value) {
    b.push_back(v);
    // A lone IAC in the value would be read as the start of a command, so it is sent twice.
    if (v == IAC) b.push_back(IAC);
  }
  b.push_back(IAC);
  b.push_back(SE);
  return b;
}

TEST(TelnetCodecTest, OpeningAsksForComPortControlBinaryAndNoGoAhead) {
  TelnetCodec codec;
  Bytes out;
  codec.Open(out);
  EXPECT_EQ(out, (Bytes{IAC, WILL, COM_PORT_OPTION, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD,
                        IAC, DO, SUPPRESS_GO_AHEAD}));
  // Asking is not enough: the option counts as agreed only once the server's DO has arrived.
  EXPECT_FALSE(codec.comPortAgreed());
  Feed(codec, {IAC, DO, COM_PORT_OPTION});
  EXPECT_TRUE(codec.comPortAgreed());
}

TEST(TelnetCodecTest, NegotiationAnswersOnlyWhatChanges) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes data;
    Bytes replies;
  };
  // Only a change of state is answered. Replying to a repeated agreement could set two ends
  // acknowledging each other without end.
  const Case cases[] = {
      {"data passes", {'a', 0, 'b', 254}, {'a', 0, 'b', 254}, {}},
      {"IAC IAC is one 255", {1, IAC, IAC, 2}, {1, IAC, 2}, {}},
      {"an option not wanted is refused", {IAC, WILL, 1}, {}, {IAC, DONT, 1}},
      {"a request not served is refused", {IAC, DO, 24}, {}, {IAC, WONT, 24}},
      {"switching off what is off is not answered", {IAC, WONT, 1, IAC, DONT, 24}, {}, {}},
      {"an agreed option asked again is not answered", {IAC, WILL, BINARY, IAC, DO, BINARY}, {}, {}},
      {"the server switches binary off: acknowledged", {IAC, WONT, BINARY}, {}, {IAC, DONT, BINARY}},
      {"commands without options vanish from the data", {'x', IAC, 241, IAC, 249, 'y'}, {'x', 'y'}, {}},
      {"another option's subnegotiation is skipped", {'a', IAC, SB, 24, 1, IAC, SE, 'b'}, {'a', 'b'}, {}},
      {"binary: CR NUL is two bytes", {'\r', 0}, {'\r', 0}, {}},
  };
  for (const Case& c : cases) {
    // A new session for each case, since some change it: after the server switches binary off, the
    // CR NUL case would lose its NUL.
    TelnetCodec codec = Agreed();
    const Decoded got = Feed(codec, c.in);
    EXPECT_EQ(got.data, c.data) << c.what;
    EXPECT_EQ(got.replies, c.replies) << c.what;
  }
}

TEST(TelnetCodecTest, WithoutBinaryCrNulStandsForCrBothWays) {
  TelnetCodec codec;  // nothing agreed: the network virtual terminal's rules
  // The NUL after a CR is padding and is dropped, while CR LF passes unchanged.
  EXPECT_EQ(Feed(codec, {'a', '\r', 0, 'b', '\r', '\n'}).data, (Bytes{'a', '\r', 'b', '\r', '\n'}));
  Bytes out;
  // This holds each kind of CR: before another byte it gains a NUL, before LF it does not, and as
  // the last byte of the call it gains one, since no LF follows it.
  const Bytes in{'\r', 'x', '\r', '\n', '\r'};
  codec.EncodeData(in.data(), in.size(), out);
  EXPECT_EQ(out, (Bytes{'\r', 0, 'x', '\r', '\n', '\r', 0}));
  // The server offers binary: it is taken, and CR NUL then means two bytes.
  EXPECT_EQ(Feed(codec, {IAC, WILL, BINARY}).replies, (Bytes{IAC, DO, BINARY}));
  EXPECT_EQ(Feed(codec, {'\r', 0}).data, (Bytes{'\r', 0}));
}

TEST(TelnetCodecTest, AnswersOfTheServerAreRead) {
  TelnetCodec codec = Agreed();
  // The rate is four bytes, highest first: 0x0001C200 is 65536 + 0xC2 * 256 = 115200.
  Feed(codec, Answer(comport::SET_BAUDRATE, {0x00, 0x01, 0xC2, 0x00}));
  EXPECT_EQ(codec.state().baudRate, 115200u);
  Feed(codec, Answer(comport::SET_BAUDRATE, {0x00, 0x00, 0x00, 0xFF}));  // IAC doubled in a value
  EXPECT_EQ(codec.state().baudRate, 255u);
  EXPECT_EQ(codec.state().count(net::Answer::BaudRate), 2u);
  Feed(codec, Answer(comport::SET_DATASIZE, {7}));
  Feed(codec, Answer(comport::SET_PARITY, {comport::PARITY_EVEN}));
  Feed(codec, Answer(comport::SET_STOPSIZE, {comport::STOP_2}));
  EXPECT_EQ(codec.state().dataSize, 7);
  EXPECT_EQ(codec.state().parity, comport::PARITY_EVEN);
  EXPECT_EQ(codec.state().stopSize, comport::STOP_2);

  struct Control {
    std::uint8_t value;
    net::Answer kind;
  };
  // One command, SET_CONTROL, carries several unrelated settings, and the value alone decides
  // which kind of answer is counted.
  for (const Control c : {Control{comport::FLOW_HARDWARE, net::Answer::Flow},
                          Control{comport::BREAK_ON, net::Answer::Break}, Control{comport::DTR_OFF, net::Answer::Dtr},
                          Control{comport::RTS_ON, net::Answer::Rts}, Control{16, net::Answer::InboundFlow}}) {
    const std::uint32_t before = codec.state().count(c.kind);
    Feed(codec, Answer(comport::SET_CONTROL, {c.value}));
    EXPECT_EQ(codec.state().count(c.kind), before + 1) << int(c.value);
  }
  EXPECT_EQ(codec.state().flow, comport::FLOW_HARDWARE);
  EXPECT_EQ(codec.state().dtr, comport::DTR_OFF);

  Feed(codec, Answer(comport::NOTIFY_MODEMSTATE, {0xB0}));
  EXPECT_EQ(codec.state().modemState, 0xB0);
  // The extra bits 0x60 are no errors and must not appear in what TakeLineErrors returns.
  Feed(codec, Answer(comport::NOTIFY_LINESTATE, {0x60 | comport::LINE_FRAMING}));
  Feed(codec, Answer(comport::NOTIFY_LINESTATE, {comport::LINE_PARITY | comport::LINE_FRAMING}));
  // Errors of both notifications are gathered until taken, and taking clears them. The totals in
  // the state are separate and stay: framing came twice, parity once.
  EXPECT_EQ(codec.TakeLineErrors(), comport::LINE_FRAMING | comport::LINE_PARITY);
  EXPECT_EQ(codec.TakeLineErrors(), 0);
  EXPECT_EQ(codec.state().framing, 2u);
  EXPECT_EQ(codec.state().parityErrors, 1u);

  Feed(codec, Answer(comport::FLOWCONTROL_SUSPEND, {}));
  EXPECT_TRUE(codec.state().suspended);
  Feed(codec, Answer(comport::FLOWCONTROL_RESUME, {}));
  EXPECT_FALSE(codec.state().suspended);

  // Too short to mean anything, or a request to the client: ignored.
  const net::ComPortState before = codec.state();
  Feed(codec, Answer(comport::SET_BAUDRATE, {1, 2}));
  // The command lacks kServerOffset, so it is a request and not an answer. If it were taken, the
  // rate would become 1 instead of staying 255.
  Feed(codec, {IAC, SB, COM_PORT_OPTION, comport::SET_BAUDRATE, 0, 0, 0, 1, IAC, SE});
  EXPECT_EQ(codec.state().baudRate, before.baudRate);
  EXPECT_EQ(codec.state().counts, before.counts);
}

TEST(TelnetCodecTest, AStreamSplitAnywhereDecodesAlike) {
  Bytes stream{'a', IAC, IAC};
  // The parts put a cut in every awkward place: between doubled IACs in data and inside a value,
  // within a negotiation, and between CR and NUL. The rate 0x2580 is 9600.
  for (const Bytes& part : {Answer(comport::SET_BAUDRATE, {0, 0, 0x25, 0x80}), Bytes{'\r', 0, IAC, WILL, 1},
                            Answer(comport::NOTIFY_MODEMSTATE, {0xFF}), Bytes{IAC, 241, 'z', IAC, IAC}})
    stream.insert(stream.end(), part.begin(), part.end());
  TelnetCodec whole = Agreed();
  const Decoded expected = Feed(whole, stream);
  // The undivided result is checked against literal bytes first; otherwise a mistake made alike by
  // both ways of feeding would pass.
  ASSERT_EQ(expected.data, (Bytes{'a', IAC, '\r', 0, 'z', IAC}));
  // Both ends are included, so the first or the second part is empty once, and an empty input must
  // change nothing.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    TelnetCodec split = Agreed();
    Decoded got = Feed(split, Bytes(stream.begin(), stream.begin() + cut));
    const Decoded rest = Feed(split, Bytes(stream.begin() + cut, stream.end()));
    got.data.insert(got.data.end(), rest.data.begin(), rest.data.end());
    got.replies.insert(got.replies.end(), rest.replies.begin(), rest.replies.end());
    EXPECT_EQ(got.data, expected.data) << "cut at " << cut;
    EXPECT_EQ(got.replies, expected.replies) << "cut at " << cut;
    EXPECT_EQ(split.state().baudRate, 9600u) << "cut at " << cut;
    EXPECT_EQ(split.state().modemState, 0xFF) << "cut at " << cut;
  }
}

// Decoding in place, as the reader does in its input queue: the data moves to the front of the
// buffer past the commands and doubled IACs that came before it, and nothing after it is touched.
TEST(TelnetCodecTest, InPlaceDecodingKeepsTheDataInOrder) {
  TelnetCodec codec = Agreed();
  Bytes wire, expected;
  for (int block = 0; block < 40; ++block) {
    // Blocks grow from 97 to 604 bytes, so commands fall at many different offsets. The fill steps
    // by 7, which is odd, so a block of 256 bytes or more meets every byte value, IAC among them.
    Bytes data(97 + block * 13);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(block * 31 + i * 7);
    data[block % data.size()] = IAC;
    data[(block * 5) % data.size()] = '\r';
    expected.insert(expected.end(), data.begin(), data.end());
    codec.EncodeData(data.data(), data.size(), wire);
    const Bytes answer = Answer(comport::NOTIFY_MODEMSTATE, {static_cast<std::uint8_t>(block)});
    // Every third block goes without an answer, so some data blocks follow each other directly.
    // That leaves 40 - 13 = 27 answers, the last from block 39, as checked below.
    if (block % 3 != 2) wire.insert(wire.end(), answer.begin(), answer.end());
  }
  Bytes buffer = wire;
  buffer.push_back(0xEE);  // past the end: left alone
  Bytes replies;
  // The length is that of the wire, not of the buffer, which keeps the 0xEE marker outside. The
  // return value is how many data bytes now stand at the front.
  const std::size_t kept = codec.Receive(buffer.data(), wire.size(), replies);
  ASSERT_EQ(kept, expected.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept)), expected);
  EXPECT_EQ(buffer.back(), 0xEE);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(codec.state().count(net::Answer::ModemState), 27u);
  EXPECT_EQ(codec.state().modemState, 39);
}

TEST(TelnetCodecTest, HostileInputCostsBoundedStateAndOutput) {
  TelnetCodec codec = Agreed();
  // An endless subnegotiation: a megabyte without its end is dropped whole, and nothing leaks into
  // the data; the stream goes on after its end.
  Bytes endless{IAC, SB, COM_PORT_OPTION, comport::SET_BAUDRATE + comport::kServerOffset};
  // The filler contains no IAC, so nothing in it can end the subnegotiation.
  endless.resize(1 << 20, 0x41);
  Decoded got = Feed(codec, endless);
  EXPECT_TRUE(got.data.empty());
  EXPECT_TRUE(got.replies.empty());
  got = Feed(codec, {IAC, SE, 'o', 'k'});
  EXPECT_EQ(got.data, (Bytes{'o', 'k'}));
  // Even when its end finally arrives, the overlong answer is not taken for a baud rate.
  EXPECT_EQ(codec.state().count(net::Answer::BaudRate), 0u);

  // A subnegotiation broken off by another command: the command counts.
  got = Feed(codec, {IAC, SB, COM_PORT_OPTION, 101, 0, IAC, WILL, 1, 'x'});
  EXPECT_EQ(got.replies, (Bytes{IAC, DONT, 1}));
  EXPECT_EQ(got.data, (Bytes{'x'}));

  // A flood of requests: repeated agreement is not answered at all, refusals one for one.
  Bytes flood;
  for (int i = 0; i < 10000; ++i) flood.insert(flood.end(), {IAC, WILL, BINARY, IAC, DO, SUPPRESS_GO_AHEAD});
  EXPECT_TRUE(Feed(codec, flood).replies.empty());
  flood.clear();
  for (int i = 0; i < 10000; ++i) flood.insert(flood.end(), {IAC, WILL, 1});
  // Each three-byte request draws a three-byte refusal, 30,000 bytes in and 30,000 out, so a flood
  // is never amplified.
  EXPECT_EQ(Feed(codec, flood).replies.size(), flood.size());
}

TEST(TelnetCodecTest, EveryByteValueRoundTrips) {
  TelnetCodec codec = Agreed();
  // Every value occurs twice. With binary agreed the CRs gain no NUL, so only the two 255s add to
  // the size: 514 bytes.
  Bytes all(512);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  Bytes wire;
  codec.EncodeData(all.data(), all.size(), wire);
  EXPECT_EQ(wire.size(), all.size() + 2);  // the two IACs doubled, nothing else added
  EXPECT_EQ(Feed(codec, wire).data, all);

  Bytes command;
  // Three of the four value bytes are 0xFF and are doubled, so the value takes seven bytes. The
  // encoder is static and needs no session.
  TelnetCodec::EncodeBaudRate(0xFF00FFFFu, command);
  EXPECT_EQ(command,
            (Bytes{IAC, SB, COM_PORT_OPTION, comport::SET_BAUDRATE, IAC, IAC, 0, IAC, IAC, IAC, IAC, IAC, SE}));
}

TEST(TelnetCodecTest, AServerThatRefusesComPortControlIsTold) {
  TelnetCodec codec;
  Bytes out;
  codec.Open(out);
  const Decoded got = Feed(codec, {IAC, DONT, COM_PORT_OPTION});
  // The DONT answers the codec's own WILL, so replying again would be answering an answer. The
  // refusal is kept as a state of its own, apart from merely not agreed yet.
  EXPECT_TRUE(got.replies.empty());
  EXPECT_TRUE(codec.comPortRefused());
  EXPECT_FALSE(codec.comPortAgreed());
}

}  // namespace
