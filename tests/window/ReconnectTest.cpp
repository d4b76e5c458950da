// Re-plug: TForm1 with a TReconnector attached, on real pseudo-terminals reached through a symlink
// that the test points at one device after another, as a USB adapter's name comes and goes.
#include "Pty.h"
#include "Reconnect.h"
#include "WindowTestSupport.h"
#include "WinApi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace win32;

namespace {

constexpr int kFastRetryMs = 200;

// How many descriptors of this process are open on the same terminal as `fd`.
int DescriptorsOnSameDevice(int fd) {
  struct stat ref {};
  if (::fstat(fd, &ref) != 0) return -1;
  int count = 0;
  const QStringList entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
  for (const QString& entry : entries) {
    struct stat st {};
    const std::string path = "/proc/self/fd/" + entry.toStdString();
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == ref.st_rdev) ++count;
  }
  return count;
}

// The value lines of the memo (every second line), joined.
std::string ValuesShown(const TForm1& form) {
  std::string values;
  const std::vector<std::string> lines = MemoLines(*form.Memo1);
  for (std::size_t i = 1; i < lines.size(); i += 2) values += lines[i];
  return values;
}

class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(dir.isValid());
    link = dir.filePath(QStringLiteral("ttyUSB0")).toStdString();
    ::setenv("SERIAL_COM3", link.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SERIAL_COM3"); }

  // Points the device name at `pty`'s terminal in one step, as udev replaces a name.
  void PlugIn(const Pty& pty) {
    const std::string next = link + ".next";
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), next.c_str()), 0);
    ASSERT_EQ(::rename(next.c_str(), link.c_str()), 0);
  }

  TReconnector* Attach(TForm1& form, int retryMs = kFastRetryMs) {
    return new TReconnector(&form, retryMs, [this](const std::string& line) { messages.push_back(line); });
  }

  std::string Waiting() const { return "Form1 - waiting for " + link; }

  QTemporaryDir dir;
  std::string link;
  std::vector<std::string> messages;
};

TEST_F(ReconnectTest, WithoutItTheWindowIsUnchanged) {
  TForm1 form;
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_FALSE(form.CommPortDriver1->OnConnectionLost());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));

  // Detached again, it leaves the driver as it found it.
  delete Attach(form);
  EXPECT_FALSE(form.CommPortDriver1->OnConnectionLost());
}

// A port that cannot be opened at start, because its device is absent or held by another opener,
// is tried again until it opens; then the device's data shows.
class ReconnectAtStartTest : public ReconnectTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReconnectAtStartTest, WaitsForTheDeviceThenShowsItsData) {
  const bool held = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  HANDLE other = INVALID_HANDLE_VALUE;
  if (held) {
    PlugIn(pty);
    other = CreateFileA(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
  }

  TForm1 form;
  form.show();
  TReconnector* reconnector = Attach(form, TReconnector::DefaultRetryMs);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_TRUE(reconnector->Waiting());
  EXPECT_EQ(form.windowTitle().toStdString(), Waiting());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind(link + ": ", 0), 0u) << messages[0];

  // Several attempts fail quietly: no further line, the title stays.
  QTest::qWait(2500);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(form.windowTitle().toStdString(), Waiting());

  if (held)
    CloseHandle(other);
  else
    PlugIn(pty);
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_FALSE(reconnector->Waiting());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], link + ": back; receiving again");

  ASSERT_EQ(pty.WriteMaster({0x41, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65.13."; })) << MemoText(form);
}

INSTANTIATE_TEST_SUITE_P(AbsentOrHeld, ReconnectAtStartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Held" : "Absent");
                         });

// The reaction to a lost device, whatever raised it: the port is closed at once (the old
// descriptor is gone), the title and standard error say so, and the next attempt that succeeds
// brings the data back.
TEST_F(ReconnectTest, ALostDeviceIsClosedAtOnceAndOpenedAgain) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  PlugIn(pty);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(DescriptorsOnSameDevice(pty.slaveFd()), 2);  // the test's own and the driver's

  const TNotifyEvent lost = form.CommPortDriver1->OnConnectionLost();
  ASSERT_TRUE(lost);
  lost(form.CommPortDriver1);
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(DescriptorsOnSameDevice(pty.slaveFd()), 1);
  EXPECT_TRUE(reconnector->Waiting());
  EXPECT_EQ(form.windowTitle().toStdString(), Waiting());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], link + ": lost; waiting for it to come back");

  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], link + ": back; receiving again");
  ASSERT_EQ(pty.WriteMaster({0x42}), 1u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "66."; })) << MemoText(form);
}

// The whole re-plug: the device hangs up (its far end closes), its name moves to a new terminal,
// and the window follows without anyone touching it.
TEST_F(ReconnectTest, HangUpThenReplugThroughTheSameName) {
  auto old = std::make_unique<Pty>();
  ASSERT_TRUE(old->ok());
  PlugIn(*old);
  TForm1 form;
  ASSERT_TRUE(form.CommPortDriver1->Connected());
  TReconnector* reconnector = Attach(form);
  ASSERT_EQ(old->WriteMaster({0x41}), 1u);
  ASSERT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65."; })) << MemoText(form);
  ASSERT_EQ(DescriptorsOnSameDevice(old->slaveFd()), 2);

  Pty fresh;  // made while the old one still exists, so it cannot take the old one's number
  ASSERT_TRUE(fresh.ok());
  old->CloseMaster();
  ASSERT_TRUE(SpinUntil([&] { return reconnector->Waiting(); }));
  EXPECT_FALSE(form.CommPortDriver1->Connected());
  EXPECT_EQ(DescriptorsOnSameDevice(old->slaveFd()), 1);  // only the test's own is left
  EXPECT_EQ(form.windowTitle().toStdString(), Waiting());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], link + ": lost; waiting for it to come back");

  PlugIn(fresh);
  ASSERT_TRUE(SpinUntil([&] { return form.CommPortDriver1->Connected(); }));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Form1"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], link + ": back; receiving again");
  EXPECT_EQ(DescriptorsOnSameDevice(fresh.slaveFd()), 2);
  ASSERT_EQ(fresh.WriteMaster({0x42, 0x0D}), 2u);
  EXPECT_TRUE(SpinUntil([&] { return ValuesShown(form) == "65.66.13."; })) << MemoText(form);
}

}  // namespace
