/*
 * Turns counts into a phrase and error masks into counts: Add raises each kind by at most one per
 * mask, and DescribeLineErrors joins the kinds above 0 with commas.
 */
#include "LineErrors.h"

#include <utility>

std::string DescribeLineErrors(const TLineErrorKinds& counts) {
  const std::pair<std::uint64_t, const char*> kinds[] = {
      {counts.framing, "framing"},
      {counts.parity, "parity"},
      {counts.overrun, "overrun"},
      {counts.breaks, "break"},
  };
  std::string text;
  for (const auto& [count, kind] : kinds)
    if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + kind;
  return text.empty() ? text : "line errors: " + text;
}

bool TLineErrorTally::Add(win32::DWORD mask) {
  const TLineErrorKinds before = counts_;
  if (mask & win32::CE_FRAME) ++counts_.framing;
  if (mask & win32::CE_RXPARITY) ++counts_.parity;
  if (mask & (win32::CE_OVERRUN | win32::CE_RXOVER)) ++counts_.overrun;
  if (mask & win32::CE_BREAK) ++counts_.breaks;
  // A mask with none of the tested bits, 0 included, leaves the counts alone and answers false.
  return counts_.framing != before.framing || counts_.parity != before.parity || counts_.overrun != before.overrun ||
         counts_.breaks != before.breaks;
}
