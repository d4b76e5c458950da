#include "TelnetCodec.h"

#include <algorithm>
#include <cstring>

namespace net {

using namespace telnet;

// Marking an option WantYes before the answer comes lets Negotiate take the server's DO or WILL as
// agreement, which needs no reply.
void TelnetCodec::Open(std::vector<std::uint8_t>& out) {
  us_[COM_PORT_OPTION] = Option::WantYes;
  Put3(WILL, COM_PORT_OPTION, out);
  for (std::uint8_t option : {BINARY, SUPPRESS_GO_AHEAD}) {
    us_[option] = Option::WantYes;
    him_[option] = Option::WantYes;
    Put3(WILL, option, out);
    Put3(DO, option, out);
  }
}

// RFC 1143's rules for an option that is off, on or asked for: a request that changes nothing is
// not answered, so two sides can never loop, and an option asked for is not asked again.
void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  switch (verb) {
    case WILL:
      if (him_[option] == Option::No) {
        if (WantedOfHim(option)) {
          him_[option] = Option::Yes;
          Put3(DO, option, out);
        } else {
          Put3(DONT, option, out);
        }
      } else {
        him_[option] = Option::Yes;
      }
      break;
    case WONT:
      if (him_[option] == Option::Yes) Put3(DONT, option, out);
      him_[option] = Option::No;
      break;
    case DO:
      if (us_[option] == Option::No) {
        if (WantedByUs(option)) {
          us_[option] = Option::Yes;
          Put3(WILL, option, out);
        } else {
          Put3(WONT, option, out);
        }
      } else {
        us_[option] = Option::Yes;
      }
      break;
    case DONT:
      if (us_[option] == Option::Yes) Put3(WONT, option, out);
      if (option == COM_PORT_OPTION && us_[option] != Option::No) refusedComPort_ = true;
      us_[option] = Option::No;
      break;
    default: break;
  }
}

void TelnetCodec::Receive(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& data,
                          std::vector<std::uint8_t>& out) {
  // Only the appended tail is decoded and then cut to the kept length, so earlier contents of data
  // stay as they are. The input must not point into data, which may reallocate.
  const std::size_t at = data.size();
  data.insert(data.end(), in, in + n);
  data.resize(at + Receive(data.data() + at, n, out));
}

// Each byte read writes at most one data byte, so the data never overtakes what is still to be read.
std::size_t TelnetCodec::Receive(std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& out) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = bytes[i];
    switch (decoder_) {
      case State::Data:
        if (c == IAC) {
          decoder_ = State::Iac;
        } else if (crSeen_ && c == 0) {
          crSeen_ = false;  // CR NUL stands for a bare CR
        } else {
          bytes[kept++] = c;
          crSeen_ = c == '\r' && him_[BINARY] != Option::Yes;
          // After a CR that may be followed by NUL the run is not copied, so that the next byte
          // goes through the check above.
          if (!crSeen_) {
            // The bytes up to the next IAC or CR are data as they stand, moved at once.
            std::size_t run = i + 1;
            while (run < n && bytes[run] != IAC && bytes[run] != '\r') ++run;
            const std::size_t count = run - (i + 1);
            // While nothing has been dropped the bytes are already in place. After a drop source
            // and destination can overlap, hence memmove: in A CR NUL B C, B goes to index 2 and C
            // moves from 4 to 3.
            if (kept != i + 1) std::memmove(bytes + kept, bytes + i + 1, count);
            kept += count;
            i += count;
          }
        }
        break;
      case State::Iac:
        // A command after CR breaks the pair, so in CR IAC NOP NUL the NUL is kept as data.
        crSeen_ = false;
        if (c == IAC) {
          bytes[kept++] = IAC;
          decoder_ = State::Data;
        } else if (c >= WILL) {  // WILL, WONT, DO, DONT
          verb_ = c;
          decoder_ = State::Verb;
        } else if (c == SB) {
          decoder_ = State::SbOption;
        } else {
          decoder_ = State::Data;  // NOP, GA, DM, BRK, IP, AO, AYT, EC, EL and stray SE
        }
        break;
      case State::Verb:
        Negotiate(verb_, c, out);
        decoder_ = State::Data;
        break;
      case State::SbOption:
        sbOption_ = c;
        sbLength_ = 0;
        sbOverflow_ = false;
        decoder_ = State::SbData;
        break;
      case State::SbData:
      case State::SbIac:
        if (decoder_ == State::SbData && c == IAC) {
          decoder_ = State::SbIac;
          break;
        }
        if (decoder_ == State::SbIac && c != IAC) {
          // IAC SE ends the subnegotiation; any other command ends it too (the server broke it off)
          // and then counts as itself.
          if (c == SE) {
            if (!sbOverflow_) Subnegotiation();
            decoder_ = State::Data;
          } else {
            decoder_ = State::Iac;
            // Steps back so that the loop reads this byte again as a command. At index 0 the
            // unsigned i wraps, and the loop's increment brings it back to 0.
            --i;
          }
          break;
        }
        // Reached by an ordinary byte or by the second IAC of a doubled pair, which is stored as a
        // single 255.
        decoder_ = State::SbData;
        if (sbLength_ < sb_.size())
          sb_[sbLength_++] = c;
        else
          sbOverflow_ = true;
        break;
    }
  }
  return kept;
}

void TelnetCodec::Subnegotiation() {
  if (sbOption_ != COM_PORT_OPTION || sbLength_ == 0) return;
  const std::uint8_t command = sb_[0];
  const std::uint8_t* value = sb_.data() + 1;
  const std::size_t size = sbLength_ - 1;
  if (command < comport::kServerOffset) return;  // a request to the client: this client serves none
  const auto count = [this](Answer a) { ++state_.counts[static_cast<std::size_t>(a)]; };
  switch (command - comport::kServerOffset) {
    case comport::SIGNATURE: count(Answer::Signature); break;
    case comport::SET_BAUDRATE:
      if (size < 4) return;
      state_.baudRate =
          std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 | std::uint32_t{value[2]} << 8 | value[3];
      count(Answer::BaudRate);
      break;
    case comport::SET_DATASIZE:
      if (size < 1) return;
      state_.dataSize = value[0];
      count(Answer::DataSize);
      break;
    case comport::SET_PARITY:
      if (size < 1) return;
      state_.parity = value[0];
      count(Answer::Parity);
      break;
    case comport::SET_STOPSIZE:
      if (size < 1) return;
      state_.stopSize = value[0];
      count(Answer::StopSize);
      break;
    case comport::SET_CONTROL: {
      if (size < 1) return;
      const std::uint8_t v = value[0];
      if (v <= 3) {
        state_.flow = v;
        count(Answer::Flow);
      } else if (v <= 6) {
        state_.brk = v;
        count(Answer::Break);
      } else if (v <= 9) {
        state_.dtr = v;
        count(Answer::Dtr);
      } else if (v <= 12) {
        state_.rts = v;
        count(Answer::Rts);
      } else if (v <= 19) {
        count(Answer::InboundFlow);
      }
      break;
    }
    case comport::NOTIFY_LINESTATE: {
      if (size < 1) return;
      const std::uint8_t errors =
          value[0] & (comport::LINE_BREAK | comport::LINE_FRAMING | comport::LINE_PARITY | comport::LINE_OVERRUN);
      state_.lineErrors |= errors;
      state_.breaks += (errors & comport::LINE_BREAK) != 0;
      state_.framing += (errors & comport::LINE_FRAMING) != 0;
      state_.parityErrors += (errors & comport::LINE_PARITY) != 0;
      state_.overruns += (errors & comport::LINE_OVERRUN) != 0;
      count(Answer::LineState);
      break;
    }
    case comport::NOTIFY_MODEMSTATE:
      if (size < 1) return;
      state_.modemState = value[0];
      count(Answer::ModemState);
      break;
    case comport::FLOWCONTROL_SUSPEND: state_.suspended = true; break;
    case comport::FLOWCONTROL_RESUME: state_.suspended = false; break;
    case comport::PURGE_DATA: count(Answer::Purge); break;
    default: break;
  }
}

// Whether EncodeData follows the data byte in[i] (of n) with a second byte: IAC doubled, or a bare
// CR followed by NUL while the client may not send binary.
bool TelnetCodec::Doubled(const std::uint8_t* in, std::size_t i, std::size_t n) const {
  const bool binary = us_[BINARY] == Option::Yes;
  return in[i] == IAC || (in[i] == '\r' && !binary && (i + 1 == n || in[i + 1] != '\n'));
}

void TelnetCodec::EncodeData(const std::uint8_t* in, std::size_t n, std::vector<std::uint8_t>& out) const {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(in[i]);
    if (Doubled(in, i, n)) out.push_back(in[i] == IAC ? IAC : 0);
  }
}

std::size_t TelnetCodec::SplitEncoded(const std::uint8_t* in, std::size_t n, std::size_t wire,
                                      std::size_t& wireEnd) const {
  std::size_t i = 0;
  wireEnd = 0;
  while (i < n && wireEnd < wire) wireEnd += Doubled(in, i++, n) ? 2 : 1;
  return i;
}

void TelnetCodec::EncodeCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t n,
                                std::vector<std::uint8_t>& out) {
  out.push_back(IAC);
  out.push_back(SB);
  out.push_back(COM_PORT_OPTION);
  out.push_back(command);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(payload[i]);
    // An undoubled 255 would be read as the start of a command. Rate 65280, bytes 00 00 FF 00, is
    // sent as 00 00 FF FF 00.
    if (payload[i] == IAC) out.push_back(IAC);
  }
  out.push_back(IAC);
  out.push_back(SE);
}

void TelnetCodec::EncodeBaudRate(std::uint32_t rate, std::vector<std::uint8_t>& out) {
  // Shifting fixes the order as high byte first on any host: 115200 becomes 00 01 C2 00.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                                 static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)};
  EncodeCommand(comport::SET_BAUDRATE, bytes, 4, out);
}

}  // namespace net
