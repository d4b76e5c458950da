#include "Replug.h"

std::string ReplugWaitingWords(const std::string& device) {
  return device + ": cannot be opened now; trying again when it appears, and every second";
}

std::string ReplugLostWords(const std::string& device) { return device + ": lost; waiting for it to come back"; }

std::string ReplugBackWords(const std::string& device, const std::string& backAs) {
  return device + (backAs.empty() ? ": back" : ": back as " + backAs) + "; receiving again";
}

std::string DeviceGoneWords(const std::string& device, const std::string& reason) {
  return device + ": " + (reason.empty() ? "the device has gone away" : reason);
}
