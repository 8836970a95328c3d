// Text for the drawing layer: the ANSI code page that 8-bit caption text is
// written in, and the default font of a memory context.
//
// The code page is a process-wide setting, by default "CP950" (Big5 with
// Microsoft's extensions: the recorders come from a Traditional Chinese
// market). Any name iconv knows is accepted ("CP1252", "BIG5", "UTF-8", ...).
//
// The default font stands in for the bitmap system font of a Windows memory
// context: DejaVu Sans at 14 pixels per em (a 16-pixel line), with
// AR PL UMing for the glyphs DejaVu lacks (CJK), both found through
// fontconfig and rendered by FreeType in monochrome, without anti-aliasing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gdi {

// Sets the code page of 8-bit text. False (and the setting unchanged) when
// iconv does not know the name.
bool SetAnsiCodePage(const std::string& name);
std::string AnsiCodePage();

// The code points of 8-bit text in the current code page. Each byte that
// does not start a valid character, and an incomplete character at the end,
// becomes U+FFFD: nothing is dropped.
std::u32string DecodeAnsi(std::string_view text);
// The same into `out`, whose capacity is reused: text in the ASCII range
// then costs no allocation.
void DecodeAnsi(std::string_view text, std::u32string& out);

constexpr char32_t kReplacementCharacter = 0xFFFD;

// One rendered glyph: `rows` x `width` mask bytes (1 = ink, 0 = none), placed
// `left` pixels right of the pen and `top` pixels above the baseline.
struct Glyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<std::uint8_t> mask;
};

class Font {
 public:
  // The process-wide default font, loaded on first use.
  static Font& Default();

  // False when no font file could be found or loaded: text then draws
  // nothing and measuring fails.
  bool ok() const { return m_ok; }
  int lineHeight() const { return m_lineHeight; }  // cy of a text extent
  int ascent() const { return m_ascent; }          // baseline below the top of a line
  const std::string& primaryFile() const { return m_primaryFile; }
  const std::string& fallbackFile() const { return m_fallbackFile; }

  // The glyph of a code point: from the primary face, else from the
  // fallback face, else the primary face's missing-glyph box. References
  // stay valid for the life of the font.
  const Glyph& glyph(char32_t codePoint);

  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font();

 private:
  Font();
  struct Faces;

  Faces* m_faces = nullptr;
  bool m_ok = false;
  int m_lineHeight = 16;
  int m_ascent = 13;
  std::string m_primaryFile;
  std::string m_fallbackFile;
};

}  // namespace gdi
