// The small drawing surface that the grid, status-bar and drive-list painting draws on.
//
// The painting rules of the folder view are written against this interface only, so that
// they stay free of any window framework: the window implements it over its painter, and
// tests implement it as a recorder. Coordinates are device pixels. Every call is made on
// the interface thread, during a paint.
#pragma once

#include <cstdint>
#include <string_view>

namespace ambrel {

// A colour with red in the low byte, then green, then blue: 0x00BBGGRR.
using Color = uint32_t;
constexpr Color RgbColor(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
constexpr unsigned RedOf(Color c) { return c & 0xFF; }
constexpr unsigned GreenOf(Color c) { return (c >> 8) & 0xFF; }
constexpr unsigned BlueOf(Color c) { return (c >> 16) & 0xFF; }

// A rectangle from (left, top) to (right, bottom), the right and bottom edges excluded:
// its width is right - left. An empty or inverted rectangle (width or height <= 0)
// covers no pixel.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr bool empty() const { return right <= left || bottom <= top; }
  // Moves the left and right edges inward by dx and the top and bottom edges by dy
  // (outward for negative values), as the platform's InflateRect with -dx, -dy does.
  constexpr Rect Shrunk(int dx, int dy) const { return Rect{left + dx, top + dy, right - dx, bottom - dy}; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

enum class HAlign { Left, Center, Right };
enum class VAlign { Center, Top };
// Which font a text is drawn in: the surface's own font (the grid's "ＭＳ Ｐゴシック" 12 px
// in the grid, the status bar's in the status bar), or the same font in bold.
enum class FontStyle { Normal, Bold };

// How a text is laid into its rectangle: always one line, no prefix-character ('&')
// processing, clipped to the rectangle. A right-aligned or centred text (a number) that
// does not fit is drawn condensed, down to half its width, rather than losing its leading
// digits. fitWidth is the width of the widest text of the set it is drawn alike with (the
// numbers of one column); when that exceeds the rectangle, every text of the set, also a
// left-aligned one, is condensed by the same factor, rectangle width / fitWidth. 0: the
// text alone decides, and left-aligned text is only clipped.
struct TextStyle {
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Center;
  Color color = 0;
  FontStyle font = FontStyle::Normal;
  int32_t fitWidth = 0;
};

// The system colours the painting needs (the platform's palette).
struct SystemColors {
  Color windowText = 0x000000;     // ordinary text, bar frames, percentage bars
  Color window = 0xFFFFFF;         // plain cell background
  Color highlight = 0xD77800;      // background of selected cells
  Color highlightText = 0xFFFFFF;  // text of selected cells
  Color buttonFace = 0xF0F0F0;     // background of fixed (header) cells
};

// The number of 16 x 16 images in the icon strip and their meaning.
constexpr int kIconCount = 10;
constexpr int kIconSize = 16;
enum IconIndex : int {
  kIconFloppy = 0,
  kIconHardDisk = 1,
  kIconRemovable = 2,
  kIconCdRom = 3,  // also network volumes
  kIconRamDisk = 4,
  kIconNetwork = 5,
  kIconRecycleBin = 6,
  kIconUpper = 7,   // green arrow up: upper rows
  kIconFolder = 8,  // yellow folder: subfolder rows
  kIconFile = 9,    // document: file rows
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  // Fills r with colour c (the platform's FillRect with a solid brush).
  virtual void FillRect(const Rect& r, Color c) = 0;
  // Draws a 1-pixel frame of colour c along the inside of r's border (FrameRect): the
  // pixels of columns left and right - 1 and of rows top and bottom - 1.
  virtual void FrameRect(const Rect& r, Color c) = 0;
  // Draws text (UTF-8; bytes that are not valid UTF-8 are shown as replacement
  // characters) on one line in r, per style, clipped to r.
  virtual void DrawText(const Rect& r, std::string_view text, const TextStyle& style) = 0;
  // Draws image `index` (0 .. kIconCount - 1) of the icon strip with its top-left corner
  // at (x, y), its magenta pixels transparent. An index outside the strip draws nothing.
  virtual void DrawIcon(int index, int x, int y) = 0;
  // The pixel width of text in the given font of this surface.
  virtual int TextWidth(std::string_view text, FontStyle font = FontStyle::Normal) const = 0;
  // The platform's palette.
  virtual SystemColors Colors() const = 0;
};

}  // namespace ambrel
