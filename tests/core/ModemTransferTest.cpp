// The XMODEM and YMODEM engines: a sender and a receiver joined by a simulated line that can drop
// and corrupt bytes either way, on a clock the test advances; the frames a sender makes, checked
// byte for byte; time-outs, retries and cancels; the names a receiver may save under.
#include "ModemTransfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace modem;

namespace {

struct MemorySource : TTransferSource {
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t current = 0;
  std::size_t position = 0;
  bool failRead = false;

  std::size_t FileCount() const override { return files.size(); }
  bool Open(std::size_t index, TSourceFile& file, std::string&) override {
    current = index;
    position = 0;
    file.name = files[index].first;
    file.size = files[index].second.size();
    file.modified = 0x5F000000;
    file.mode = 0644;
    return true;
  }
  bool Read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& error) override {
    if (failRead) {
      error = "reading " + files[current].first + ": Input/output error";
      return false;
    }
    const std::string& data = files[current].second;
    got = std::min(size, data.size() - position);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), got, out);
    position += got;
    return true;
  }
};

struct MemorySink : TTransferSink {
  std::map<std::string, std::string> kept;
  std::string name;
  std::string data;
  std::optional<std::uint64_t> announced;
  bool abandoned = false;
  std::string refuse;  // a name to refuse

  bool Begin(const std::string& n, std::optional<std::uint64_t> size, std::string& error) override {
    if (!refuse.empty() && n == refuse) {
      error = n + ": refused";
      return false;
    }
    name = n;
    data.clear();
    announced = size;
    return true;
  }
  bool Write(const std::uint8_t* bytes, std::size_t size, std::string&) override {
    data.append(reinterpret_cast<const char*>(bytes), size);
    return true;
  }
  bool Finish(std::string&) override {
    kept[name] = data;
    return true;
  }
  void Abandon() override { abandoned = true; }
};

std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string data(size, '\0');
  unsigned x = seed;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

// What a line does to the byte at `index` of one direction: keep it (true), change it, or drop it
// (false).
using Fault = std::function<bool(std::size_t index, std::uint8_t& byte)>;
const Fault kClean = [](std::size_t, std::uint8_t&) { return true; };

struct Line {
  TModemTransfer& sender;
  TModemTransfer& receiver;
  Fault toReceiver = kClean;
  Fault toSender = kClean;
  std::uint64_t now = 0;
  std::size_t sentIndex = 0, answerIndex = 0;

  static void Carry(TModemTransfer& from, TModemTransfer& to, const Fault& fault, std::size_t& index,
                    std::uint64_t now) {
    std::string bytes = from.TakeOutput();
    std::string passed;
    for (char c : bytes) {
      auto byte = static_cast<std::uint8_t>(c);
      if (fault(index++, byte)) passed.push_back(static_cast<char>(byte));
    }
    if (!passed.empty()) to.Receive(reinterpret_cast<const std::uint8_t*>(passed.data()), passed.size(), now);
  }

  // Runs until both ends have ended or `limitMs` of simulated time passed, in steps of 10 ms.
  void Run(std::uint64_t limitMs = 30 * 60 * 1000) {
    while (now < limitMs &&
           (sender.State() == TTransferState::Running || receiver.State() == TTransferState::Running)) {
      Carry(sender, receiver, toReceiver, sentIndex, now);
      Carry(receiver, sender, toSender, answerIndex, now);
      now += 10;
      sender.Poll(now);
      receiver.Poll(now);
    }
  }
};

// Drops the bytes with index in [from, to).
Fault Drop(std::size_t from, std::size_t to) {
  return [from, to](std::size_t i, std::uint8_t&) { return i < from || i >= to; };
}
Fault Flip(std::size_t at) {
  return [at](std::size_t i, std::uint8_t& b) {
    if (i == at) b ^= 0x5A;
    return true;
  };
}

struct FaultCase {
  const char* name;
  Fault toReceiver;
  Fault toSender;
  bool expectRetries;
};

std::vector<FaultCase> FaultCases() {
  return {
      {"clean", kClean, kClean, false},
      {"a data byte corrupted", Flip(300), kClean, true},
      {"a block's number corrupted", Flip(1), kClean, true},
      {"a check byte corrupted", Flip(1028 + 4), kClean, true},
      {"part of a block lost", Drop(500, 900), kClean, true},
      {"the first answer lost (the receiver asks again)", kClean, Drop(0, 1), false},
      {"an ACK lost: the block comes twice", kClean, Drop(3, 4), true},
      {"every answer lost for a while", kClean, Drop(2, 5), true},
  };
}

struct Protocols {
  TProtocol protocol;
  const char* name;
};

class TransferUnderFaults : public ::testing::TestWithParam<Protocols> {};

// Each protocol carries a file whole and exact through every fault on the table; what the
// protocol could not have got right without repeating shows in the retries.
TEST_P(TransferUnderFaults, FileArrivesExact) {
  for (const FaultCase& c : FaultCases()) {
    SCOPED_TRACE(c.name);
    MemorySource source;
    // A size that leaves a short last block: padding must not reach a YMODEM file.
    const std::string content = Pattern(5 * 1024 + 300);
    source.files = {{"data.bin", content}};
    MemorySink sink;
    TTimings timings;
    auto sender = MakeSender(GetParam().protocol, source, timings, 0);
    auto receiver = MakeReceiver(GetParam().protocol == TProtocol::YModem ? TProtocol::YModem : TProtocol::XModem, sink,
                                 timings, 0);
    Line line{*sender, *receiver, c.toReceiver, c.toSender};
    line.Run();
    ASSERT_EQ(sender->State(), TTransferState::Succeeded) << sender->Failure();
    ASSERT_EQ(receiver->State(), TTransferState::Succeeded) << receiver->Failure();
    ASSERT_EQ(sink.kept.size(), 1u);
    const std::string& got = sink.kept.begin()->second;
    if (GetParam().protocol == TProtocol::YModem) {
      EXPECT_EQ(sink.kept.begin()->first, "data.bin");
      EXPECT_EQ(sink.announced, content.size());
      EXPECT_EQ(got, content);
    } else {
      // XMODEM knows no size: the last block's padding (SUB) stays.
      ASSERT_GE(got.size(), content.size());
      EXPECT_EQ(got.substr(0, content.size()), content);
      EXPECT_EQ(got.find_first_not_of('\x1A', content.size()), std::string::npos);
      EXPECT_EQ(got.size() % 128, 0u);
    }
    EXPECT_EQ(sender->Progress().totalBytes, content.size());
    if (c.expectRetries)
      EXPECT_GT(sender->Progress().retries + receiver->Progress().retries, 0u);
    else
      EXPECT_EQ(sender->Progress().retries, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, TransferUnderFaults,
                         ::testing::Values(Protocols{TProtocol::XModem, "XModem"},
                                           Protocols{TProtocol::XModem1K, "XModem1K"},
                                           Protocols{TProtocol::YModem, "YModem"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(YModemBatch, SeveralFilesIncludingAnEmptyOneArriveWithTheirNames) {
  MemorySource source;
  source.files = {{"a.txt", "hello\n"}, {"empty", ""}, {"big.bin", Pattern(3000, 7)}, {"exact", Pattern(2048, 9)}};
  MemorySink sink;
  auto sender = MakeSender(TProtocol::YModem, source, {}, 0);
  auto receiver = MakeReceiver(TProtocol::YModem, sink, {}, 0);
  Line line{*sender, *receiver};
  line.Run();
  ASSERT_EQ(sender->State(), TTransferState::Succeeded) << sender->Failure();
  ASSERT_EQ(receiver->State(), TTransferState::Succeeded) << receiver->Failure();
  ASSERT_EQ(sink.kept.size(), 4u);
  for (const auto& [name, data] : source.files) EXPECT_EQ(sink.kept[name], data) << name;
  EXPECT_EQ(receiver->Progress().filesDone, 4u);
  EXPECT_EQ(sender->Progress().filesDone, 4u);

  // A receiver that ends without answering the end of the batch (as rb does): every file was
  // acknowledged, so the sender succeeds once the short wait has passed, and only then.
  MemorySource one;
  one.files = {{"a", "x"}};
  MemorySink sink2;
  auto sender2 = MakeSender(TProtocol::YModem, one, {}, 0);
  auto receiver2 = MakeReceiver(TProtocol::YModem, sink2, {}, 0);
  std::size_t answers = 0;
  Line quiet{*sender2, *receiver2, kClean, [&answers](std::size_t, std::uint8_t& b) {
               return !(b == ACK && ++answers == 4);  // the ACKs of header, data, EOT pass; the last not
             }};
  quiet.Run();
  EXPECT_EQ(sender2->State(), TTransferState::Succeeded) << sender2->Failure();
  EXPECT_GE(quiet.now, TTimings{}.batchEndWaitMs);
}

// The bytes a sender puts on the line, against frames worked out by hand.
TEST(ModemFrames, CrcAndBlocksAreTheProtocolsOwn) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);

  MemorySource source;
  source.files = {{"f", "AB"}};
  // Checksum mode: the receiver's NAK starts it. 'A' + 'B' + 126 * SUB = 0x41 + 0x42 + 126 * 0x1A.
  auto sender = MakeSender(TProtocol::XModem, source, {}, 0);
  const std::uint8_t nak = NAK;
  sender->Receive(&nak, 1, 0);
  const std::string block = sender->TakeOutput();
  ASSERT_EQ(block.size(), 132u);
  EXPECT_EQ(block.substr(0, 5), std::string("\x01\x01\xFE"
                                            "AB",
                                            5));
  EXPECT_EQ(static_cast<std::uint8_t>(block[131]), static_cast<std::uint8_t>(0x41 + 0x42 + 126 * 0x1A));
  const std::uint8_t ack = ACK;
  sender->Receive(&ack, 1, 0);
  EXPECT_EQ(sender->TakeOutput(), std::string(1, EOT));
  sender->Receive(&ack, 1, 0);
  EXPECT_EQ(sender->State(), TTransferState::Succeeded);

  // YMODEM's block 0: name, NUL, decimal size, octal time and mode; 128 bytes with a CRC.
  TSourceFile file{"name.bin", 1234, 0x5F000000, 0644};
  const std::vector<std::uint8_t> header = HeaderBlockData(&file);
  ASSERT_EQ(header.size(), 128u);
  const char text[] =
      "name.bin\0"
      "1234 13700000000 644";
  const std::size_t length = sizeof text - 1;
  EXPECT_EQ(std::string(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(length)),
            std::string(text, length));
  EXPECT_EQ(header[length], 0);
  EXPECT_EQ(HeaderBlockData(nullptr), std::vector<std::uint8_t>(128, 0));
  TSourceFile longName{std::string(200, 'n'), 1, 0, 0};
  EXPECT_EQ(HeaderBlockData(&longName).size(), 1024u);
}

// A receiver asks with 'C' and, for XMODEM, falls back to checksum (NAK) when no sender answers;
// then a checksum sender is understood.
TEST(ModemStart, XModemReceiverFallsBackToChecksum) {
  TTimings timings;
  MemorySink sink;
  auto receiver = MakeReceiver(TProtocol::XModem, sink, timings, 0);
  std::string asked = receiver->TakeOutput();
  for (std::uint64_t t = 0; t <= timings.startIntervalMs * timings.crcTries; t += 100) {
    receiver->Poll(t);
    asked += receiver->TakeOutput();
  }
  EXPECT_EQ(asked, std::string(timings.crcTries, 'C') + std::string(1, NAK));

  MemorySource source;
  source.files = {{"f", Pattern(300)}};
  auto sender = MakeSender(TProtocol::XModem1K, source, timings, 0);
  Line line{*sender, *receiver};
  line.now = timings.startIntervalMs * timings.crcTries + 100;
  receiver->Receive(reinterpret_cast<const std::uint8_t*>("\x15"), 0, line.now);
  sender->Receive(reinterpret_cast<const std::uint8_t*>("\x15"), 1, line.now);  // the NAK the receiver sent
  line.Run();
  ASSERT_EQ(receiver->State(), TTransferState::Succeeded) << receiver->Failure();
  EXPECT_EQ(sink.kept[""].substr(0, 300), source.files[0].second);
  EXPECT_EQ(sink.kept[""].size(), 384u);  // 1K needs CRC: three 128-byte blocks with checksum
}

// A receiver's 'C' that crossed the first block on the line is not answered with the block again
// (the receiver would ACK both copies, and the second ACK would count for block 2); a 'C' that
// comes once the block has had time to arrive and be answered repeats it.
TEST(ModemStart, AStartRequestThatCrossedTheFirstBlockDoesNotRepeatIt) {
  TTimings timings;
  MemorySource source;
  source.files = {{"f", Pattern(300)}};
  const auto put = [](TModemTransfer& sender, char byte, std::uint64_t at) {
    sender.Receive(reinterpret_cast<const std::uint8_t*>(&byte), 1, at);
    return sender.TakeOutput();
  };
  auto sender = MakeSender(TProtocol::XModem, source, timings, 0);
  const std::string block1 = put(*sender, 'C', 0);
  ASSERT_EQ(block1.size(), 133u);         // SOH, the number, its complement, 128 bytes, the CRC
  EXPECT_EQ(put(*sender, 'C', 200), "");  // crossed it
  const std::string block2 = put(*sender, static_cast<char>(ACK), 400);
  ASSERT_EQ(block2.size(), 133u);
  EXPECT_EQ(static_cast<std::uint8_t>(block2[1]), 2u);

  auto lost = MakeSender(TProtocol::XModem, source, timings, 0);
  const std::string first = put(*lost, 'C', 0);
  EXPECT_EQ(put(*lost, 'C', 3000), first);  // the block did not arrive: asked for again
  EXPECT_EQ(lost->Progress().retries, 1u);
}

// Time-outs on the test's clock: a silent peer ends each side after its tries, with CAN CAN, and
// the partial file is dropped.
TEST(ModemTimeouts, SilentPeerEndsEachSideAfterItsTries) {
  TTimings timings;
  {
    MemorySource source;
    source.files = {{"f", "x"}};
    auto sender = MakeSender(TProtocol::XModem, source, timings, 0);
    sender->Poll(timings.startWaitMs - 1);
    EXPECT_EQ(sender->State(), TTransferState::Running);
    sender->Poll(timings.startWaitMs);
    EXPECT_EQ(sender->State(), TTransferState::Failed);
    EXPECT_NE(sender->Failure().find("did not ask"), std::string::npos) << sender->Failure();
  }
  {
    // A sender whose blocks go unanswered repeats each 10 times, one block time-out apart.
    MemorySource source;
    source.files = {{"f", "x"}};
    auto sender = MakeSender(TProtocol::XModem, source, timings, 0);
    sender->Receive(reinterpret_cast<const std::uint8_t*>("C"), 1, 0);
    std::uint64_t t = 0;
    std::size_t blocks = 0;
    while (sender->State() == TTransferState::Running && t < 10 * 60 * 1000) {
      const std::string out = sender->TakeOutput();
      blocks += out.size() == 133 ? 1 : 0;
      t += 100;
      sender->Poll(t);
    }
    EXPECT_EQ(blocks, 1u + timings.retries);
    EXPECT_EQ(t, (timings.retries + 1) * static_cast<std::uint64_t>(timings.blockTimeoutMs));
    EXPECT_EQ(sender->TakeOutput().substr(0, 2), "\x18\x18");
  }
  {
    // A receiver that got the first block and then nothing NAKs 10 times and gives up.
    MemorySink sink;
    MemorySource source;
    source.files = {{"f", Pattern(1000)}};
    auto sender = MakeSender(TProtocol::XModem, source, timings, 0);
    auto receiver = MakeReceiver(TProtocol::XModem, sink, timings, 0);
    Line line{*sender, *receiver, [](std::size_t i, std::uint8_t&) { return i < 133; }};
    line.Run();
    EXPECT_EQ(receiver->State(), TTransferState::Failed);
    EXPECT_NE(receiver->Failure().find("no block came after 10 requests for block 2"), std::string::npos)
        << receiver->Failure();
    EXPECT_EQ(sender->State(), TTransferState::Failed);
    EXPECT_TRUE(sink.abandoned);
    EXPECT_TRUE(sink.kept.empty());
  }
}

// CAN CAN from the peer ends either side at once, without a cancel of its own; one CAN (noise)
// does not. The user's Cancel sends CAN CAN.
TEST(ModemCancel, PeerCancelEndsAtOnceAndOneCanDoesNot) {
  MemorySource source;
  source.files = {{"f", Pattern(2000)}};
  auto sender = MakeSender(TProtocol::XModem, source, {}, 0);
  const std::uint8_t start[] = {'C', CAN, NAK};  // a lone CAN, then a NAK: the block again
  sender->Receive(start, sizeof start, 0);
  EXPECT_EQ(sender->State(), TTransferState::Running);
  EXPECT_EQ(sender->TakeOutput().size(), 2 * 133u);
  const std::uint8_t cancel[] = {CAN, CAN};
  sender->Receive(cancel, 2, 0);
  EXPECT_EQ(sender->State(), TTransferState::Failed);
  EXPECT_EQ(sender->Failure(), "the receiver cancelled");
  EXPECT_EQ(sender->TakeOutput(), "");

  MemorySink sink;
  auto receiver = MakeReceiver(TProtocol::YModem, sink, {}, 0);
  receiver->TakeOutput();
  receiver->Receive(cancel, 2, 0);
  EXPECT_EQ(receiver->State(), TTransferState::Failed);
  EXPECT_EQ(receiver->Failure(), "the sender cancelled");

  auto another = MakeReceiver(TProtocol::XModem, sink, {}, 0);
  another->TakeOutput();
  another->Cancel("cancelled by the user");
  EXPECT_EQ(another->TakeOutput().substr(0, 2), "\x18\x18");
  EXPECT_EQ(another->Failure(), "cancelled by the user");
}

// Faults the receiver must not paper over: a block from elsewhere in the file, a file the sink
// refuses, a source that cannot be read.
TEST(ModemFailures, LostStepRefusedFileAndUnreadableSourceCancel) {
  {
    // Block 2 lost whole, and an ACK for it from nowhere: block 3 follows block 1.
    MemorySink sink2;
    MemorySource source2;
    source2.files = {{"f", Pattern(1000)}};
    auto sender2 = MakeSender(TProtocol::XModem, source2, {}, 0);
    auto receiver2 = MakeReceiver(TProtocol::XModem, sink2, {}, 0);
    sender2->Receive(reinterpret_cast<const std::uint8_t*>("C"), 1, 0);
    const std::string block1 = sender2->TakeOutput();
    sender2->Receive(&ACK, 1, 0);
    sender2->TakeOutput();  // block 2, lost
    sender2->Receive(&ACK, 1, 0);
    const std::string block3 = sender2->TakeOutput();
    receiver2->Receive(reinterpret_cast<const std::uint8_t*>(block1.data()), block1.size(), 0);
    receiver2->Receive(reinterpret_cast<const std::uint8_t*>(block3.data()), block3.size(), 0);
    EXPECT_EQ(receiver2->State(), TTransferState::Failed);
    EXPECT_EQ(receiver2->Failure(), "block 3 came where block 2 was due: the transfer lost step");
    EXPECT_TRUE(sink2.abandoned);
    EXPECT_NE(receiver2->TakeOutput().find("\x18\x18"), std::string::npos);
  }
  {
    MemorySource source;
    source.files = {{"ok", "1"}, {"bad", "2"}};
    MemorySink sink;
    sink.refuse = "bad";
    auto sender = MakeSender(TProtocol::YModem, source, {}, 0);
    auto receiver = MakeReceiver(TProtocol::YModem, sink, {}, 0);
    Line line{*sender, *receiver};
    line.Run();
    EXPECT_EQ(receiver->Failure(), "bad: refused");
    EXPECT_EQ(sender->Failure(), "the receiver cancelled");
    EXPECT_EQ(sink.kept.count("ok"), 1u);
  }
  {
    MemorySource source;
    source.files = {{"f", "data"}};
    source.failRead = true;
    MemorySink sink;
    auto sender = MakeSender(TProtocol::YModem, source, {}, 0);
    auto receiver = MakeReceiver(TProtocol::YModem, sink, {}, 0);
    Line line{*sender, *receiver};
    line.Run();
    EXPECT_EQ(sender->Failure(), "reading f: Input/output error");
    EXPECT_EQ(receiver->Failure(), "the sender cancelled");
    EXPECT_TRUE(sink.abandoned);
  }
}

TEST(ReceivedNames, FoldersStrippedAndUnsafeNamesRefused) {
  const std::pair<const char*, const char*> table[] = {
      {"report.txt", "report.txt"},
      {"sub/dir/report.txt", "report.txt"},
      {"win\\path\\fw.bin", "fw.bin"},
      {"..hidden", "..hidden"},
      {"con.txt.bak", nullptr},
      {"", nullptr},
      {"../etc/passwd", nullptr},
      {"a/../../b", nullptr},
      {"a\\..\\b", nullptr},
      {"/etc/passwd", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:boot.ini", nullptr},
      {"dir/", nullptr},
      {"CON", nullptr},
      {"nul.txt", nullptr},
      {"Com1", nullptr},
      {"lpt9.log", nullptr},
      {"aux .c", nullptr},
      {"COM10", "COM10"},
      {"console", "console"},
      {"line\nbreak", nullptr},
  };
  for (const auto& [sent, expected] : table) {
    std::string why;
    const std::string got = SafeReceivedName(sent, why);
    if (expected == nullptr) {
      EXPECT_EQ(got, "") << sent;
      EXPECT_FALSE(why.empty()) << sent;
    } else {
      EXPECT_EQ(got, expected) << sent;
    }
  }
}

TEST(ProgressWords, BytesRateAndTimeLeft) {
  EXPECT_EQ(DescribeBytes(1), "1 byte");
  EXPECT_EQ(DescribeBytes(1023), "1023 bytes");
  EXPECT_EQ(DescribeBytes(1536), "1.5 KiB");
  EXPECT_EQ(DescribeBytes(1024 * 1024), "1.0 MiB");
  EXPECT_EQ(DescribeProgress(512 * 1024, 1024 * 1024, 10000), "512.0 KiB of 1.0 MiB (50%), 51.2 KiB/s, 10 s left");
  EXPECT_EQ(DescribeProgress(100 * 1024, 1024 * 1024 * 10, 1000),
            "100.0 KiB of 10.0 MiB (0%), 100.0 KiB/s, 1 min 41 s left");
  EXPECT_EQ(DescribeProgress(2048, std::nullopt, 2000), "2.0 KiB, 1.0 KiB/s");
  EXPECT_EQ(DescribeProgress(0, 100, 0), "0 bytes of 100 bytes (0%)");
}

}  // namespace
