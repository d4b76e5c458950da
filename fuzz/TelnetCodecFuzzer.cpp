// The Telnet and RFC 2217 decoder of network ports, fed any bytes as a server would send them. The
// first byte of the input says where to cut the rest in two: the two parts fed one after the other
// must decode exactly as the whole does (data, replies and the server's answers), what comes out is
// bounded by what went in (no more data bytes than came, at most one 3-byte reply for every 3 bytes),
// and the data bytes, encoded for the wire, decode back to themselves.
#include "TelnetCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "telnet codec fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  const std::uint8_t* in = data + 1;
  const std::size_t n = size - 1;

  net::TelnetCodec whole;
  std::vector<std::uint8_t> opening;
  whole.Open(opening);
  net::TelnetCodec split = whole;

  std::vector<std::uint8_t> wholeData, wholeReplies, splitData, splitReplies;
  whole.Receive(in, n, wholeData, wholeReplies);
  split.Receive(in, std::min(cut, n), splitData, splitReplies);
  split.Receive(in + std::min(cut, n), n - std::min(cut, n), splitData, splitReplies);
  if (wholeData != splitData) Fail("split input decodes to other data");
  if (wholeReplies != splitReplies) Fail("split input gives other replies");
  if (whole.state().counts != split.state().counts || whole.state().baudRate != split.state().baudRate ||
      whole.state().modemState != split.state().modemState)
    Fail("split input gives other answers");
  if (wholeData.size() > n) Fail("more data than input");
  if (wholeReplies.size() > n + 2) Fail("replies out of proportion to the input");

  // Encoded as this client sends them, the data bytes decode to themselves at a reader that takes
  // binary exactly when this client sends it.
  std::vector<std::uint8_t> wire, back, replies;
  whole.EncodeData(wholeData.data(), wholeData.size(), wire);
  net::TelnetCodec clean;
  clean.Open(opening);
  if (whole.us(net::telnet::BINARY) == net::TelnetCodec::Option::Yes) {
    const std::uint8_t agree[] = {net::telnet::IAC, net::telnet::DO,   net::telnet::BINARY,
                                  net::telnet::IAC, net::telnet::WILL, net::telnet::BINARY};
    clean.Receive(agree, sizeof agree, back, replies);
  }
  back.clear();
  clean.Receive(wire.data(), wire.size(), back, replies);
  if (back != wholeData) Fail("encoded data does not decode to itself");
  return 0;
}
