/*
 * Runs either end of an XMODEM or YMODEM transfer as a state machine fed from outside: Receive
 * takes the peer's bytes, Poll the passing of time, and TakeOutput hands over the bytes to
 * transmit. The sender moves only when the receiver asks or answers, and keeps its last packet
 * until that is acknowledged. The receiver collects a block, judges it, and acknowledges it only
 * once the sink has accepted the data. Each end has a single deadline, whose meaning depends on
 * its phase, so Poll must keep being called while the line is silent. Once the state leaves
 * Running, further bytes and polls do nothing.
 */
#include "ModemTransfer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace modem {

// Works bit by bit from the high end, with polynomial 0x1021 and no final inversion, so a result
// passed back in as `crc` continues over further data. From crc 0, the single byte 0x01 becomes
// 0x0100, seven shifts make it 0x8000, and the eighth gives 0x1021.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

namespace {

// The sum modulo 256: bytes 200 and 100 add up to 300 and give 44.
std::uint8_t Checksum(const std::uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<std::uint8_t>(sum);
}

// The check bytes of a block's data: the CRC high byte first, or the one-byte sum.
void AppendCheck(std::vector<std::uint8_t>& packet, const std::uint8_t* data, std::size_t size, bool crc) {
  if (crc) {
    const std::uint16_t value = Crc16(data, size);
    packet.push_back(static_cast<std::uint8_t>(value >> 8));
    packet.push_back(static_cast<std::uint8_t>(value & 0xFF));
  } else {
    packet.push_back(Checksum(data, size));
  }
}

// `data` must hold exactly 128 or 1024 bytes, as the marker is all that tells the receiver how
// many to expect. The 5 spare bytes are the marker, the number, its complement and up to two check
// bytes. Block 1 goes out as 1, 254, which Judge tests by their sum of 255.
std::vector<std::uint8_t> MakeBlock(std::uint8_t number, const std::vector<std::uint8_t>& data, bool crc) {
  std::vector<std::uint8_t> packet;
  packet.reserve(data.size() + 5);
  packet.push_back(data.size() == 1024 ? STX : SOH);
  packet.push_back(number);
  packet.push_back(static_cast<std::uint8_t>(255 - number));
  packet.insert(packet.end(), data.begin(), data.end());
  AppendCheck(packet, data.data(), data.size(), crc);
  return packet;
}

// CancelWatch needs only two in a row, so the peer can lose several of these and still see the
// cancel.
constexpr char kCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18";

// Tells two CANs in a row apart from one (a single CAN may be line noise).
struct CancelWatch {
  bool previous = false;
  // True at the second CAN in a row.
  bool See(std::uint8_t byte) {
    // Must be worked out before `previous` is overwritten. Another byte in between starts the
    // count again: CAN, ACK, CAN does not cancel.
    const bool cancelled = byte == CAN && previous;
    previous = byte == CAN;
    return cancelled;
  }
};

// ---- Sending ------------------------------------------------------------------------------------

class TSender final : public TModemTransfer {
 public:
  // Sends nothing yet: the receiver speaks first. XMODEM's one file is opened here, while YMODEM
  // opens each file in SendHeader, so the object may already have failed when the caller gets it.
  TSender(TProtocol protocol, TTransferSource& source, const TTimings& timings, std::uint64_t nowMs)
      : FProtocol(protocol), FSource(source), FTimings(timings) {
    FProgress.totalSize = source.TotalSize();
    FDeadline = nowMs + timings.startWaitMs;
    if (source.FileCount() == 0) {
      Fail("there is no file to send", false);
      return;
    }
    if (protocol != TProtocol::YModem) OpenFile(0);
  }

  // A first CAN still goes on to Take, which ignores it in every phase.
  void Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override {
    for (std::size_t i = 0; i < size && Running(); ++i) {
      const std::uint8_t byte = data[i];
      if (FCancel.See(byte)) {
        Fail("the receiver cancelled", false);
        return;
      }
      Take(byte, nowMs);
    }
  }

  void Poll(std::uint64_t nowMs) override {
    if (!Running() || nowMs < FDeadline) return;
    if (FPhase != Phase::WaitAnswer) {
      Fail("the receiver did not ask for the " + std::string(FPhase == Phase::WaitStart ? "transfer" : "next block") +
               " within " + std::to_string(FTimings.startWaitMs / 1000) + " s",
           true);
      return;
    }
    // Each file was acknowledged at its EOT before this block went out, so a receiver that leaves
    // without answering it has lost nothing.
    if (FWhat == Packet::EndOfBatch) {
      Succeed();
      return;
    }
    Repeat("no answer", nowMs);
  }

 private:
  // YMODEM goes from WaitStart to WaitAnswer for the header, WaitDataStart, WaitAnswer for each
  // data block and the EOT, then WaitNextFile and round again. XMODEM uses only WaitStart and
  // WaitAnswer.
  enum class Phase { WaitStart, WaitAnswer, WaitDataStart, WaitNextFile };
  enum class Packet { Header, Data, Eot, EndOfBatch };

  void Take(std::uint8_t byte, std::uint64_t nowMs) {
    const bool asks = byte == CRC_START || byte == NAK;
    switch (FPhase) {
      case Phase::WaitStart:
        if (!asks) return;
        // The first request settles the check for the whole transfer: 'C' means CRC, NAK the
        // one-byte sum. Later requests do not change it.
        FCrc = byte == CRC_START;
        if (FProtocol == TProtocol::YModem)
          SendHeader(nowMs);
        else
          SendData(nowMs);
        return;
      case Phase::WaitDataStart:
        if (asks) SendData(nowMs);
        return;
      case Phase::WaitNextFile:
        if (asks) SendHeader(nowMs);
        return;
      case Phase::WaitAnswer:
        if (byte == ACK) {
          Acknowledged(nowMs);
        } else if (byte == NAK) {
          Repeat("NAK", nowMs);
        } else if (byte == CRC_START && FFirstAfterStart && nowMs >= FCrossedUntil) {
          // The receiver is still asking for the start: it did not get the first block. A 'C'
          // that came while the block was still on its way crossed it; repeating the block for it
          // would be answered twice, and the second ACK taken for the next block's.
          Repeat("no answer", nowMs);
        }
        return;
    }
  }

  // On failure the transfer has already failed when this returns, so callers must stop without
  // sending.
  bool OpenFile(std::size_t index) {
    FFile = TSourceFile{};
    std::string error;
    if (!FSource.Open(index, FFile, error)) {
      Fail(error, true);
      return false;
    }
    FFileIndex = index;
    FProgress.file = FFile.name;
    FProgress.fileIndex = index;
    FProgress.fileBytes = 0;
    FProgress.fileSize = FFile.size;
    // Data blocks count from 1 in each file; number 0 is the YMODEM header's.
    FNumber = 1;
    FFirstAfterStart = false;
    return true;
  }

  // Past the last file it sends an empty header, which ends the batch.
  void SendHeader(std::uint64_t nowMs) {
    const bool more = FFileIndex < FSource.FileCount() && OpenFile(FFileIndex);
    // A failed open also leaves `more` false; without this check the end of the batch would be
    // sent after the failure.
    if (!Running()) return;
    const std::vector<std::uint8_t> data = HeaderBlockData(more ? &FFile : nullptr);
    Transmit(MakeBlock(0, data, FCrc), more ? Packet::Header : Packet::EndOfBatch, 0, nowMs);
    // Set after OpenFile, which clears it. It lets a late 'C' count as a sign that the header was
    // lost.
    FFirstAfterStart = true;
  }

  void SendData(std::uint64_t nowMs) {
    // Must be read before Transmit changes the phase. It is true only for XMODEM's first block, as
    // YMODEM's start is marked in SendHeader.
    FFirstAfterStart = FPhase == Phase::WaitStart;
    const std::uint64_t left = FFile.size - FProgress.fileBytes;
    if (left == 0) {
      Transmit({EOT}, Packet::Eot, 0, nowMs);
      return;
    }
    // XMODEM-1K falls back to 128-byte blocks when the receiver asked for the one-byte sum.
    const bool large = FProtocol == TProtocol::YModem || (FProtocol == TProtocol::XModem1K && FCrc);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, large ? 1024 : 128));
    // The block is filled with SUB first, so what the file does not cover is padding. With 300
    // bytes left in YMODEM, 1024 are sent, 724 of them SUB; with 100 left, 128 are sent, 28 of
    // them SUB.
    std::vector<std::uint8_t> data(want <= 128 ? 128 : 1024, SUB);
    std::size_t got = 0;
    std::string error;
    if (!FSource.Read(data.data(), want, got, error)) {
      Fail(error, true);
      return;
    }
    // The size was fixed when the file was opened, and YMODEM has already announced it, so a short
    // read cannot pass as the end of the file.
    if (got < want) {
      Fail(FFile.name + " got shorter while it was being sent", true);
      return;
    }
    Transmit(MakeBlock(FNumber, data, FCrc), Packet::Data, got, nowMs);
  }

  // For new packets only: it resets the count of tries. Repeat goes straight to Put, so the same
  // bytes go out again and the count keeps rising.
  void Transmit(std::vector<std::uint8_t> packet, Packet what, std::size_t dataBytes, std::uint64_t nowMs) {
    FPacket = std::move(packet);
    FWhat = what;
    FDataBytes = dataBytes;
    FTries = 0;
    FPhase = Phase::WaitAnswer;
    Put(nowMs);
  }

  void Put(std::uint64_t nowMs) {
    Send(FPacket.data(), FPacket.size());
    // Time the packet needs on the line, added so that a slow line does not use up the answer's
    // time. 1029 bytes at 960 bytes per second give 1071 ms. A speed of 0 adds nothing and avoids
    // dividing by zero.
    const std::uint64_t onLine =
        FTimings.lineBytesPerSecond == 0 ? 0 : FPacket.size() * 1000ull / FTimings.lineBytesPerSecond;
    FDeadline = nowMs + (FWhat == Packet::EndOfBatch ? FTimings.batchEndWaitMs : FTimings.blockTimeoutMs) + onLine;
    FCrossedUntil = nowMs + onLine + kCrossingMs;
  }

  void Repeat(const char* why, std::uint64_t nowMs) {
    // With `retries` at 10 a packet goes out at most 11 times: once from Transmit and ten times
    // from here.
    if (++FTries > FTimings.retries) {
      const std::string what = FWhat == Packet::Eot ? "the end of the file" : "block " + std::to_string(FNumber);
      Fail(std::string(why) + " to " + what + " after " + std::to_string(FTimings.retries) + " repeats", true);
      return;
    }
    ++FProgress.retries;
    Put(nowMs);
  }

  void Acknowledged(std::uint64_t nowMs) {
    FFirstAfterStart = false;
    switch (FWhat) {
      case Packet::Header:
        // A YMODEM receiver answers the header twice, with ACK and then a start request; the data
        // waits for the second.
        FPhase = Phase::WaitDataStart;
        FDeadline = nowMs + FTimings.startWaitMs;
        return;
      case Packet::EndOfBatch: Succeed(); return;
      case Packet::Data:
        // Bytes count only once acknowledged, so a repeated block is not counted twice. SendData
        // also takes the rest of the file from this figure.
        FProgress.fileBytes += FDataBytes;
        FProgress.totalBytes += FDataBytes;
        // Wraps from 255 to 0, as the receiver's FExpected does.
        ++FNumber;
        SendData(nowMs);
        return;
      case Packet::Eot:
        ++FProgress.filesDone;
        // Now names the next file, or equals FileCount after the last, which SendHeader takes as
        // the end of the batch.
        ++FFileIndex;
        if (FProtocol != TProtocol::YModem) {
          Succeed();
          return;
        }
        FPhase = Phase::WaitNextFile;
        FDeadline = nowMs + FTimings.startWaitMs;
        return;
    }
  }

  TProtocol FProtocol;
  TTransferSource& FSource;
  TTimings FTimings;
  Phase FPhase = Phase::WaitStart;
  bool FCrc = true;
  CancelWatch FCancel;
  TSourceFile FFile;
  std::size_t FFileIndex = 0;
  std::uint8_t FNumber = 1;
  std::vector<std::uint8_t> FPacket;  // the last block (or EOT) sent, to repeat
  Packet FWhat = Packet::Data;
  std::size_t FDataBytes = 0;  // the file's bytes in it
  bool FFirstAfterStart = false;
  // A start request that came before this may have crossed the block last put on the line: the
  // block's time on the line and a second for the receiver to answer it.
  static constexpr std::uint64_t kCrossingMs = 1000;
  std::uint64_t FCrossedUntil = 0;
  unsigned FTries = 0;
  std::uint64_t FDeadline = 0;
};

// ---- Receiving ----------------------------------------------------------------------------------

class TReceiver final : public TModemTransfer {
 public:
  // XMODEM carries no name or size, so the sink begins at once without them and block 1 is due.
  // YMODEM leaves FExpected at 0 for the header block. If the sink refuses here, the peer is not
  // told, as nothing has been sent to it.
  TReceiver(TProtocol protocol, TTransferSink& sink, const TTimings& timings, std::uint64_t nowMs)
      : FYModem(protocol == TProtocol::YModem), FSink(sink), FTimings(timings) {
    if (!FYModem) {
      std::string error;
      if (!FSink.Begin({}, std::nullopt, error)) {
        Fail(error, false);
        return;
      }
      FFileOpen = true;
      FExpected = 1;
    }
    AskForStart(nowMs, true);
  }

  void Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) override {
    for (std::size_t i = 0; i < size && Running(); ++i) {
      const std::uint8_t byte = data[i];
      switch (FPhase) {
        case Phase::Wait:
          // CANs are looked for only between blocks; inside a block the same byte value is
          // ordinary data.
          if (FCancel.See(byte)) {
            Fail("the sender cancelled", false);
            return;
          }
          Header(byte, nowMs);
          break;
        case Phase::Collect:
          FBlock.push_back(byte);
          FDeadline = nowMs + FTimings.byteTimeoutMs;
          if (FBlock.size() == FNeed) Judge(nowMs);
          break;
        // Bytes are dropped, and each one pushes the deadline back, so the purge ends only after a
        // full quiet interval.
        case Phase::Purge: FDeadline = nowMs + FTimings.purgeQuietMs; break;
      }
    }
  }

  void Poll(std::uint64_t nowMs) override {
    if (!Running() || nowMs < FDeadline) return;
    switch (FPhase) {
      case Phase::Wait:
        if (FWaitingForStart) {
          // Measured from the first request, not the latest, so repeated asking cannot extend the
          // wait.
          if (nowMs - FStartedAskingMs >= FTimings.startWaitMs) {
            Fail("the sender did not start within " + std::to_string(FTimings.startWaitMs / 1000) + " s", true);
            return;
          }
          AskForStart(nowMs, false);
          return;
        }
        Refuse("no block came", nowMs);
        return;
      case Phase::Collect:
        StartPurge(nowMs);  // a block cut short
        return;
      case Phase::Purge: Refuse("a damaged block", nowMs); return;
    }
  }

 protected:
  // Gives up the unfinished file before the state changes. Clearing FFileOpen keeps Abandon from
  // being called again for the same file.
  void Fail(const std::string& why, bool tellPeer) override {
    if (FFileOpen) FSink.Abandon();
    FFileOpen = false;
    TModemTransfer::Fail(why, tellPeer);
  }

 private:
  enum class Phase { Wait, Collect, Purge };

  // 'C' (or, for XMODEM after crcTries of them, NAK) until the sender's first block comes.
  void AskForStart(std::uint64_t nowMs, bool first) {
    if (first) {
      FWaitingForStart = true;
      FStartedAskingMs = nowMs;
      FAsked = 0;
      FRetries = 0;
    }
    ++FAsked;
    // FAsked is already raised, so with `crcTries` at 3 the first three requests are 'C' and the
    // fourth is NAK. FCrc then stays false, and Header sizes blocks for the one-byte sum.
    if (!FYModem && FAsked > FTimings.crcTries) FCrc = false;
    Send(FCrc ? CRC_START : NAK);
    FPhase = Phase::Wait;
    FDeadline = nowMs + FTimings.startIntervalMs;
  }

  void Header(std::uint8_t byte, std::uint64_t nowMs) {
    if (byte == SOH || byte == STX) {
      FBlock.clear();
      // Number, complement, data and check bytes, without the marker: 1028 for a 1024-byte block
      // with CRC, 131 for a 128-byte block with the sum.
      FNeed = 2 + (byte == STX ? 1024u : 128u) + (FCrc ? 2u : 1u);
      FPhase = Phase::Collect;
      FDeadline = nowMs + FTimings.byteTimeoutMs;
    } else if (byte == EOT) {
      EndOfFile(nowMs);
    }
    // Anything else is noise between blocks.
  }

  void EndOfFile(std::uint64_t nowMs) {
    if (FFileOpen) {
      // Only a YMODEM file with a stated size can fail here: of 3000 bytes, two blocks of 1024
      // leave 952 missing.
      if (FLeft && *FLeft > 0) {
        Fail(FProgress.file + " ended " + std::to_string(*FLeft) + " bytes short of the size its sender gave", true);
        return;
      }
      std::string error;
      // Cleared before Finish, so a file handed to Finish is not also abandoned if that fails. The
      // ACK below waits for its success, as the sender counts the file as done on it.
      FFileOpen = false;
      if (!FSink.Finish(error)) {
        TModemTransfer::Fail(error, true);
        return;
      }
      ++FProgress.filesDone;
      Send(ACK);
      if (!FYModem) {
        Succeed();
        return;
      }
      FExpected = 0;  // the next file's block 0, or the end of the batch
      AskForStart(nowMs, true);
      return;
    }
    // The sender missed our ACK of its EOT and sends it again; or an EOT before any file began.
    Send(ACK);
    Waiting(nowMs);
  }

  // FBlock holds the number at 0, its complement at 1, the data from 2 and then the check bytes.
  void Judge(std::uint64_t nowMs) {
    const std::size_t dataSize = FNeed - 2 - (FCrc ? 2 : 1);
    const std::uint8_t* data = FBlock.data() + 2;
    bool good = static_cast<std::uint8_t>(FBlock[0] + FBlock[1]) == 0xFF;
    if (good && FCrc)
      good = Crc16(data, dataSize) == ((FBlock[dataSize + 2] << 8) | FBlock[dataSize + 3]);
    else if (good)
      good = Checksum(data, dataSize) == FBlock[dataSize + 2];
    if (!good) {
      StartPurge(nowMs);
      return;
    }
    const std::uint8_t number = FBlock[0];
    if (number == FExpected) {
      FWaitingForStart = false;
      // With no file open, a YMODEM block 0 is a header; with one open, a block numbered 0 is data
      // after the count has wrapped.
      if (FYModem && !FFileOpen)
        BatchHeader(data, dataSize, nowMs);
      else
        Keep(data, dataSize, nowMs);
      return;
    }
    // The cast makes the block before 0 number 255. While the start is awaited there is no earlier
    // block to repeat, so such a number is an error.
    if (number == static_cast<std::uint8_t>(FExpected - 1) && !FWaitingForStart) {
      // A block again: the sender missed its ACK. After a YMODEM block 0 the sender then waits
      // for 'C' too.
      Send(ACK);
      // Zero bytes so far means the header came again. Later on, number 0 is the 256th data block,
      // which needs only the ACK.
      if (FYModem && number == 0 && FProgress.fileBytes == 0) Send(CRC_START);
      Waiting(nowMs);
      return;
    }
    Fail("block " + std::to_string(number) + " came where block " + std::to_string(FExpected) +
             " was due: the transfer lost step",
         true);
  }

  // Reads the name up to the first NUL, then decimal digits up to another character: "a.txt", NUL,
  // "1234 " gives a.txt and 1234. An empty name ends the batch.
  void BatchHeader(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    const auto* end = data + size;
    const auto* nul = std::find(data, end, 0);
    const std::string name(data, nul);
    if (name.empty()) {
      Send(ACK);
      Succeed();
      return;
    }
    std::optional<std::uint64_t> length;
    const auto* digits = nul == end ? end : nul + 1;
    // Without digits the size stays unknown, and Keep then stores the padding along with the data.
    if (digits < end && std::isdigit(*digits) != 0) {
      std::uint64_t value = 0;
      for (; digits < end && std::isdigit(*digits) != 0; ++digits) value = value * 10 + (*digits - '0');
      length = value;
    }
    std::string error;
    if (!FSink.Begin(name, length, error)) {
      Fail(error, true);
      return;
    }
    FFileOpen = true;
    FLeft = length;
    FProgress.file = name;
    FProgress.fileIndex = FProgress.filesDone;
    FProgress.fileBytes = 0;
    FProgress.fileSize = length;
    // The sink has accepted the file by now. The ACK must precede the 'C': the sender leaves
    // WaitAnswer on the first and starts the data on the second.
    Send(ACK);
    FExpected = 1;
    // The first data block is asked for with 'C', as the start was.
    Send(CRC_START);
    FRetries = 0;
    Waiting(nowMs);
  }

  void Keep(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
    // A YMODEM file's size says where its padding starts.
    std::size_t keep = size;
    if (FLeft) {
      // With 300 bytes due, a 1024-byte block writes 300 and drops 724. Blocks after that keep 0
      // bytes but are still acknowledged.
      keep = static_cast<std::size_t>(std::min<std::uint64_t>(*FLeft, size));
      *FLeft -= keep;
    }
    std::string error;
    if (keep > 0 && !FSink.Write(data, keep, error)) {
      Fail(error, true);
      return;
    }
    FProgress.fileBytes += keep;
    FProgress.totalBytes += keep;
    ++FExpected;
    FRetries = 0;
    // Sent only after the write succeeded, because the sender moves on at the ACK and does not
    // send that block again.
    Send(ACK);
    Waiting(nowMs);
  }

  // Leaves FRetries alone, since Refuse comes through here too. The fresh CancelWatch keeps a CAN
  // seen before a block from pairing with one after it.
  void Waiting(std::uint64_t nowMs) {
    FPhase = Phase::Wait;
    FCancel = CancelWatch{};
    FDeadline = nowMs + FTimings.blockTimeoutMs;
  }

  // A damaged or cut block: wait for the line to fall quiet, so the NAK does not land in the
  // middle of what the sender is still sending.
  void StartPurge(std::uint64_t nowMs) {
    FPhase = Phase::Purge;
    FDeadline = nowMs + FTimings.purgeQuietMs;
  }

  // FRetries counts failures in a row for the block due and is cleared when a block is accepted.
  // With `retries` at 10, the eleventh failure ends the transfer.
  void Refuse(const char* why, std::uint64_t nowMs) {
    if (++FRetries > FTimings.retries) {
      Fail(std::string(why) + " after " + std::to_string(FTimings.retries) + " requests for block " +
               std::to_string(FExpected),
           true);
      return;
    }
    ++FProgress.retries;
    Send(NAK);
    Waiting(nowMs);
  }

  bool FYModem;
  TTransferSink& FSink;
  TTimings FTimings;
  Phase FPhase = Phase::Wait;
  bool FCrc = true;
  bool FFileOpen = false;
  bool FWaitingForStart = true;
  std::uint64_t FStartedAskingMs = 0;
  unsigned FAsked = 0;
  CancelWatch FCancel;
  std::uint8_t FExpected = 0;
  std::vector<std::uint8_t> FBlock;  // from the block number on
  std::size_t FNeed = 0;
  std::optional<std::uint64_t> FLeft;  // a YMODEM file's bytes still to come
  unsigned FRetries = 0;
  std::uint64_t FDeadline = 0;
};

std::string Upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for the negative values a plain char
  // can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Does nothing once the transfer is over, so a late cancel cannot turn a success into a failure.
void TModemTransfer::Cancel(const std::string& why) {
  if (FState == TTransferState::Running) Fail(why, true);
}

// Empties the buffer as it returns it, so each byte is handed out once. Take it after a failure
// too, as the cancel bytes are in it.
std::string TModemTransfer::TakeOutput() {
  std::string out;
  out.swap(FOutput);
  return out;
}

void TModemTransfer::Fail(const std::string& why, bool tellPeer) {
  if (tellPeer) FOutput += kCancel;
  FState = TTransferState::Failed;
  FFailure = why;
}

// The sender keeps a reference to `source`, which must outlive it; `timings` is copied. The same
// holds for the receiver and its sink.
std::unique_ptr<TModemTransfer> MakeSender(TProtocol protocol, TTransferSource& source, const TTimings& timings,
                                           std::uint64_t nowMs) {
  return std::make_unique<TSender>(protocol, source, timings, nowMs);
}

std::unique_ptr<TModemTransfer> MakeReceiver(TProtocol protocol, TTransferSink& sink, const TTimings& timings,
                                             std::uint64_t nowMs) {
  return std::make_unique<TReceiver>(protocol, sink, timings, nowMs);
}

// A null file gives 128 zero bytes, whose empty name ends the batch. Otherwise the text is the
// name, a NUL and the size in decimal, followed by the modification time and mode in octal unless
// both are 0.
std::vector<std::uint8_t> HeaderBlockData(const TSourceFile* file) {
  std::string text;
  if (file != nullptr) {
    text = file->name;
    text.push_back('\0');
    text += std::to_string(file->size);
    if (file->modified != 0 || file->mode != 0) {
      char rest[64];
      std::snprintf(rest, sizeof rest, " %llo %o", static_cast<unsigned long long>(file->modified), file->mode);
      text += rest;
    }
  }
  // Up to 127 bytes of text fit the small block, as a closing NUL must remain. The copy below is
  // cut at 1023 bytes for the same reason.
  std::vector<std::uint8_t> data(text.size() < 128 ? 128 : 1024, 0);
  std::copy_n(text.begin(), std::min(text.size(), data.size() - 1), data.begin());
  return data;
}

// Returns the last part of the path, or an empty string with the reason in `why`: "docs/a.txt"
// gives "a.txt", while "a/../b" is refused. Both slashes separate on every platform.
std::string SafeReceivedName(const std::string& sent, std::string& why) {
  if (sent.empty()) {
    why = "the name is empty";
    return {};
  }
  // Bytes from 0x80 up pass, so UTF-8 names are kept.
  for (char c : sent)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      why = "the name holds control characters";
      return {};
    }
  if (sent[0] == '/' || sent[0] == '\\') {
    why = "it is an absolute path";
    return {};
  }
  if (sent.size() >= 2 && std::isalpha(static_cast<unsigned char>(sent[0])) != 0 && sent[1] == ':') {
    why = "it names a drive";
    return {};
  }
  std::size_t start = 0;
  std::string last;
  // `<=` allows one more turn after a trailing slash: "docs/" ends with an empty `last` and is
  // refused as a folder.
  while (start <= sent.size()) {
    const std::size_t end = std::min(sent.find_first_of("/\\", start), sent.size());
    last = sent.substr(start, end - start);
    if (last == "..") {
      why = "it climbs out of the folder (..)";
      return {};
    }
    start = end + 1;
  }
  if (last.empty() || last == ".") {
    why = "it names a folder, not a file";
    return {};
  }
  // Windows takes these as devices whatever their extension, and with trailing spaces or dots.
  std::string base = Upper(last.substr(0, last.find('.')));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find(std::begin(devices), std::end(devices), base) != std::end(devices);
  // Only the exact four characters match: "com1.log" is refused, while COM0 and COM10 pass.
  if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' && base[3] <= '9')
    device = true;
  if (device) {
    why = "Windows takes " + base + " as a device";
    return {};
  }
  return last;
}

std::string DescribeBytes(std::uint64_t bytes) {
  char text[48];
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(bytes), bytes == 1 ? "byte" : "bytes");
  else if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// 512000 of 1024000 bytes after 10000 ms reads "500.0 KiB of 1000.0 KiB (50%), 50.0 KiB/s, 10 s
// left".
std::string DescribeProgress(std::uint64_t bytes, std::optional<std::uint64_t> total, std::uint64_t elapsedMs) {
  std::string text = DescribeBytes(bytes);
  if (total) {
    text += " of " + DescribeBytes(*total);
    if (*total > 0) text += " (" + std::to_string(bytes * 100 / *total) + "%)";
  }
  // Without time or bytes there is no rate, and the divisions below would be by zero.
  if (elapsedMs == 0 || bytes == 0) return text;
  const double rate = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
  text += ", " + DescribeBytes(static_cast<std::uint64_t>(rate)) + "/s";
  // If more arrived than was announced, the unsigned difference would wrap, so no time left is
  // given.
  if (total && *total >= bytes) {
    // Adding 0.5 rounds to the nearest second; 90 then reads "1 min 30 s left".
    const auto left = static_cast<std::uint64_t>(static_cast<double>(*total - bytes) / rate + 0.5);
    text += ", " + (left >= 60 ? std::to_string(left / 60) + " min " : std::string()) + std::to_string(left % 60) +
            " s left";
  }
  return text;
}

}  // namespace modem
