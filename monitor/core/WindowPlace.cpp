/*
 * Saves a window's rectangle as text lines of key and number, reads it back, and fits it to the
 * screens there are. What FormatWindowPlace writes, ReadWindowPlace parses: position plus width
 * and height, from which right and bottom are added up again. Reading checks only that the numbers
 * are plausible; whether the place is still visible is for PlaceOnScreens, which takes the screens
 * from its caller.
 */
#include "WindowPlace.h"

#include "PortDialogModel.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

long long Overlap(const TWindowRect& a, const TWindowRect& b) {
  const long long width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const long long height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides are tested because two negative ones would multiply to a positive area.
  return width > 0 && height > 0 ? width * height : 0;
}

}  // namespace

TWindowRect PlaceOnScreens(const TWindowRect& place, const std::vector<TWindowRect>& screens) {
  if (screens.empty()) return place;
  const TWindowRect* screen = &screens.front();
  long long most = 0;
  // Strictly greater, so on equal overlaps the earlier screen wins, and with none the first stays
  // chosen.
  for (const TWindowRect& s : screens)
    if (const long long overlap = Overlap(place, s); overlap > most) {
      most = overlap;
      screen = &s;
    }
  const int width = std::min(place.Width(), screen->Width());
  const int height = std::min(place.Height(), screen->Height());
  // Width is already cut to the screen's, so clamp's lower bound never exceeds its upper. On a
  // screen from 0 to 1920, a 400 wide window at 1800 moves to 1520.
  const int left = std::clamp(place.left, screen->left, screen->right - width);
  const int top = std::clamp(place.top, screen->top, screen->bottom - height);
  return {left, top, left + width, top + height};
}

std::filesystem::path RememberedPlacePath() { return SettingsFilePath("window"); }

std::string FormatWindowPlace(const TWindowRect& place) {
  return "left=" + std::to_string(place.left) + "\ntop=" + std::to_string(place.top) +
         "\nwidth=" + std::to_string(place.Width()) + "\nheight=" + std::to_string(place.Height()) + "\n";
}

std::optional<TWindowRect> ReadWindowPlace(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, int> values;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    int value = 0;
    const char* first = line.data() + equals + 1;
    const char* last = line.data() + line.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The number must fill the rest of the line: "left=12px" is skipped. A repeated key keeps its
    // last valid value.
    if (error == std::errc() && end == last && end != first) values[line.substr(0, equals)] = value;
    // Other keys, and values that are no number, are left for whatever later version wrote them.
  }
  for (const char* key : {"left", "top", "width", "height"})
    if (values.count(key) == 0) return std::nullopt;
  // A size no window has (a file edited by hand, or written by a window that was minimised).
  constexpr int kMost = 1 << 16;
  const int width = values["width"], height = values["height"];
  if (width < 50 || height < 50 || width > kMost || height > kMost || std::abs(values["left"]) > kMost ||
      std::abs(values["top"]) > kMost)
    return std::nullopt;
  return TWindowRect{values["left"], values["top"], values["left"] + width, values["top"] + height};
}

std::string WriteWindowPlace(const std::filesystem::path& file, const TWindowRect& place) {
  return WriteSettingsFile(file, FormatWindowPlace(place));
}
