// Where a desktop window (--choose) opens: the first time a size in character cells of its font,
// after that the place and size it had when it was last closed, kept per user in a file beside the
// remembered port choice, and brought onto a screen that is there now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A rectangle of the desktop, in pixels; right and bottom are past its last pixel.
struct TWindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const TWindowRect& a, const TWindowRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
};

// `place` on one of `screens` (their work areas, the primary first): on the one it overlaps most,
// or the primary when it overlaps none (a monitor since unplugged), moved as little as it takes to
// lie wholly on it and made smaller only where it is larger. Unchanged when there are no screens.
TWindowRect PlaceOnScreens(const TWindowRect& place, const std::vector<TWindowRect>& screens);

// The file: beside RememberedChoicePath(), "window" on Linux, "window.txt" on Windows.
std::filesystem::path RememberedPlacePath();
// "left=..\ntop=..\nwidth=..\nheight=..\n".
std::string FormatWindowPlace(const TWindowRect& place);
// The place a file holds; nothing when it is missing, unreadable or holds no sensible size.
std::optional<TWindowRect> ReadWindowPlace(const std::filesystem::path& file);
// Empty, or why not.
std::string WriteWindowPlace(const std::filesystem::path& file, const TWindowRect& place);
