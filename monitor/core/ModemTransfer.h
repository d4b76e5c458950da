// XMODEM (checksum, CRC, 1K) and YMODEM file transfers, both directions, as state machines with no
// I/O of their own: the caller feeds them the bytes the port received and the time, takes the bytes
// they want sent, and reads their progress and result. Files come from a TTransferSource and go to
// a TTransferSink, so the same code runs on a real port and in tests on a clock the test sets.
//
// The protocols as the public descriptions have them (Christensen's XMODEM, Forsberg's XMODEM-1K
// and YMODEM):
//   block     SOH (128 bytes) or STX (1024 bytes), the block number, its complement, the data, then
//             a one-byte sum (checksum mode) or the CRC-16 (polynomial 0x1021, high byte first)
//   receiver  asks with 'C' for CRC (NAK for checksum), answers each block with ACK or NAK, a repeated
//             block (the sender missed the ACK) with ACK again; EOT ends a file and is ACKed
//   YMODEM    block 0 carries "NAME\0SIZE MTIME MODE" (decimal size, octal time and mode) before
//             each file; after its ACK the receiver asks with 'C' again; an empty name ends the batch
//   cancel    two CANs in a row, either side
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace modem {

constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, SUB = 0x1A;
constexpr std::uint8_t CRC_START = 'C';

// CRC-16 as XMODEM uses it (polynomial 0x1021, start 0, no reflection).
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0);

enum class TProtocol {
  XModem,    // 128-byte blocks; checksum or CRC, as the receiver asks
  XModem1K,  // 1024-byte blocks when the receiver asks for CRC (128 with checksum)
  YModem,    // batch of files, each announced by block 0; 1024-byte blocks, CRC
};

// The engine's time-outs and retry counts; the defaults are the usual ones.
struct TTimings {
  std::uint32_t startIntervalMs = 3000;  // receiver: between two 'C' (or NAK) asking for the start
  unsigned crcTries = 4;                 // receiver, XMODEM: 'C' that many times, then NAK (checksum)
  std::uint32_t startWaitMs = 60000;     // how long either side waits for the other to start
  std::uint32_t blockTimeoutMs = 10000;  // receiver: for the next block; sender: for an answer
  std::uint32_t byteTimeoutMs = 1000;    // receiver: between two bytes of a block
  std::uint32_t purgeQuietMs = 1000;     // receiver: the line quiet this long before a NAK
  unsigned retries = 10;                 // the same block (or answer) this many times, then cancel
  // YMODEM sender: how long the end of the batch waits for its ACK. Every file has been
  // acknowledged by then, and some receivers end without answering it, so silence is success.
  std::uint32_t batchEndWaitMs = 2000;
  // The line's bytes per second (0: unknown): the sender's wait for an answer grows by the time the
  // block takes on the line.
  std::uint32_t lineBytesPerSecond = 0;
};

// A file to send.
struct TSourceFile {
  std::string name;  // as the receiver is to see it (no folders)
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // seconds since 1970, 0 if not known
  std::uint32_t mode = 0;      // Unix permission bits, 0 if not known
};

// Where a sender takes its files from. Read fills `out` with the next bytes of the file opened
// last and answers how many (fewer only at its end); an error says why in `error`.
class TTransferSource {
 public:
  virtual ~TTransferSource() = default;
  virtual std::size_t FileCount() const = 0;
  // The bytes of every file, when known before the start (for the progress).
  virtual std::optional<std::uint64_t> TotalSize() const { return std::nullopt; }
  virtual bool Open(std::size_t index, TSourceFile& file, std::string& error) = 0;
  virtual bool Read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& error) = 0;
};

// Where a receiver puts what comes. Begin starts a file (`name` as the sender gave it, empty for
// XMODEM; `size` when the sender said it), Finish keeps it once whole, Abandon drops what there is
// of it. Any refusal says why in `error` and cancels the transfer.
class TTransferSink {
 public:
  virtual ~TTransferSink() = default;
  virtual bool Begin(const std::string& name, std::optional<std::uint64_t> size, std::string& error) = 0;
  virtual bool Write(const std::uint8_t* data, std::size_t size, std::string& error) = 0;
  virtual bool Finish(std::string& error) = 0;
  virtual void Abandon() = 0;
};

enum class TTransferState { Running, Succeeded, Failed };

struct TProgress {
  std::string file;             // the file now (a sender's name, the name a YMODEM sender gave)
  std::size_t fileIndex = 0;    // counting from 0
  std::uint64_t fileBytes = 0;  // of this file, acknowledged (sender) or kept (receiver)
  std::optional<std::uint64_t> fileSize;
  std::uint64_t totalBytes = 0;            // of every file so far
  std::optional<std::uint64_t> totalSize;  // of every file, when known at the start (a sender)
  std::size_t filesDone = 0;
  unsigned retries = 0;  // blocks or answers repeated so far
};

// One transfer, one direction. The caller gives it every received byte (Receive) and the time now
// (Receive and Poll, whenever it likes; a time-out is judged at the next call), and puts TakeOutput's
// bytes on the line in order.
class TModemTransfer {
 public:
  virtual ~TModemTransfer() = default;
  virtual void Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) = 0;
  virtual void Poll(std::uint64_t nowMs) = 0;
  // Ends a running transfer: tells the peer (CAN CAN) and fails with `why`.
  void Cancel(const std::string& why);

  std::string TakeOutput();
  bool HasOutput() const { return !FOutput.empty(); }
  TTransferState State() const { return FState; }
  // Once ended: what happened, in words ("the receiver cancelled", "no answer after 10 tries").
  const std::string& Failure() const { return FFailure; }
  const TProgress& Progress() const { return FProgress; }

 protected:
  void Send(const std::uint8_t* data, std::size_t size) { FOutput.append(reinterpret_cast<const char*>(data), size); }
  void Send(std::uint8_t byte) { FOutput.push_back(static_cast<char>(byte)); }
  // Fails; `tellPeer` sends the cancel sequence first.
  virtual void Fail(const std::string& why, bool tellPeer);
  void Succeed() { FState = TTransferState::Succeeded; }
  bool Running() const { return FState == TTransferState::Running; }

  TProgress FProgress;

 private:
  std::string FOutput;
  TTransferState FState = TTransferState::Running;
  std::string FFailure;
};

// A sender of `protocol`; XMODEM sends the first file of `source` only.
std::unique_ptr<TModemTransfer> MakeSender(TProtocol protocol, TTransferSource& source, const TTimings& timings,
                                           std::uint64_t nowMs);
// A receiver: XMODEM takes 128- and 1024-byte blocks, CRC or checksum, into one file; YMODEM a batch.
std::unique_ptr<TModemTransfer> MakeReceiver(TProtocol protocol, TTransferSink& sink, const TTimings& timings,
                                             std::uint64_t nowMs);

// YMODEM's block 0 for `file` (an empty name ends the batch): 128 bytes, or 1024 when it needs them.
std::vector<std::uint8_t> HeaderBlockData(const TSourceFile* file);

// The name a received file may be saved under: the last part of `sent` (folders stripped, '/' and
// '\' both separators). Empty, with `why`, for a name that must not be used: empty, ".." anywhere as
// a part, an absolute path or a drive ("C:..."), control characters, or a name Windows takes as a
// device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension).
std::string SafeReceivedName(const std::string& sent, std::string& why);

// Progress in words: "512 KiB of 1.0 MiB (50%), 20.1 KiB/s, 25 s left" (without total: "512 KiB,
// 20.1 KiB/s"); `elapsedMs` since the transfer began.
std::string DescribeProgress(std::uint64_t bytes, std::optional<std::uint64_t> total, std::uint64_t elapsedMs);
// A byte count in words: "512 bytes", "12.5 KiB", "1.0 MiB".
std::string DescribeBytes(std::uint64_t bytes);

}  // namespace modem
