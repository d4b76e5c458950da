#include "LineErrorReport.h"

#include "DeviceNames.h"
#include "LineErrors.h"
#include "Unit1.h"

#include <cstdint>

using namespace win32;

namespace {

bool Same(const CommLineErrorCounts& a, const CommLineErrorCounts& b) {
  return a.open == b.open && a.framing == b.framing && a.parity == b.parity && a.overrun == b.overrun &&
         a.bufferOverrun == b.bufferOverrun && a.breaks == b.breaks;
}

}  // namespace

TLineErrorReport::TLineErrorReport(TForm1* form, TMessageSink messages)
    : QObject(form), FDriver(form->CommPortDriver1), FMessages(std::move(messages)) {
  FDriver->SetOnLineErrors([this](TObject*, DWORD) { LineErrors(); });
  CommLineErrorCounts counts{};
  if (FDriver->Connected() && !GetCommLineErrorCounts(FDriver->PortHandle(), &counts) &&
      GetLastError() == ERROR_INVALID_FUNCTION)
    FMessages("monitor: " + DeviceName() + ": this device does not count line errors; none can be shown");
}

TLineErrorReport::~TLineErrorReport() {
  if (FDriver) FDriver->SetOnLineErrors(nullptr);
}

TLineErrorKinds TLineErrorReport::Kinds(const CommLineErrorCounts& counts) {
  TLineErrorKinds kinds;
  kinds.framing = counts.framing;
  kinds.parity = counts.parity;
  kinds.overrun = std::uint64_t{counts.overrun} + counts.bufferOverrun;
  kinds.breaks = counts.breaks;
  return kinds;
}

std::string TLineErrorReport::Describe(const CommLineErrorCounts& counts) { return DescribeLineErrors(Kinds(counts)); }

std::string TLineErrorReport::DeviceName() const {
  return FDriver ? ResolveCommDeviceName(FDriver->PortName().c_str()) : std::string();
}

// Raised from inside a tick whose status query found line errors. The mask only says that some
// came; the counts say how many, and a line is written only when they differ from the last one
// written (the counts may already include errors that the next mask reports).
void TLineErrorReport::LineErrors() {
  CommLineErrorCounts counts{};
  // Without counts (the device went away between the two queries) there is nothing to tell; the
  // next errors of a device that is still there are counted again.
  if (!GetCommLineErrorCounts(FDriver->PortHandle(), &counts)) return;
  // Counts of another open (the port was opened again) are news even when they equal the last ones.
  if (Same(counts, FShown)) return;
  FShown = counts;
  const std::string text = Describe(counts);
  if (!text.empty()) FMessages("monitor: " + DeviceName() + ": " + text);
}
