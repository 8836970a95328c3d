/*
 * Turns 8-bit text into code points through an iconv converter for a process-wide code page, and
 * renders monochrome glyphs of a default font through fontconfig and FreeType. One Decoder is kept
 * behind a mutex; it is opened for CP950 on first use and replaced whole by SetAnsiCodePage.
 * DecodeAnsi copies pure ASCII text directly when the converter maps bytes 0x01-0x7F to
 * themselves, and otherwise runs Convert. The single Font finds a primary and a fallback face when
 * it is first used, and glyph() renders each code point once into a cache that later calls share.
 */
#include "platform/gdi/Text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace gdi {

namespace {

// ---------------------------------------------------------------------------
// Code page

constexpr const char* kDefaultCodePage = "CP950";

struct Decoder {
  std::string name;
  // (iconv_t)-1 is iconv_open's failure value, used here to mean there is nothing to close.
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool asciiCompatible = false;  // bytes 0x00-0x7F decode to themselves

  ~Decoder() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

// Guards CurrentDecoder. Both the swap in SetAnsiCodePage and each conversion in DecodeAnsi hold
// it, because an iconv descriptor carries shift state and must not run two conversions at once.
std::mutex& DecoderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Converts with `cd`, turning every undecodable byte into U+FFFD.
std::u32string Convert(iconv_t cd, std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  // One code point per input byte at most, plus room for a closing shift.
  std::vector<char32_t> buffer(text.size() + 4);
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(buffer.data());
    size_t outLeft = buffer.size() * sizeof(char32_t);
    // iconv advances in/inLeft and outPtr/outLeft as it goes, and returns (size_t)-1 with errno
    // set when it stops early; whatever it produced before stopping is kept by the next two lines.
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    size_t produced = (buffer.size() * sizeof(char32_t) - outLeft) / sizeof(char32_t);
    out.append(buffer.data(), produced);
    // Success means all input was consumed. E2BIG (the buffer filled) falls through every branch
    // below and loops again with the buffer emptied.
    if (r != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ) {
      // A byte that starts no valid character: replace it alone and go on
      // with the next byte, which may start a valid one.
      out.push_back(kReplacementCharacter);
      ++in;
      --inLeft;
      // Resets the shift state, so the byte after the skipped one is read from the initial state.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else if (errno == EINVAL) {
      // An incomplete character at the end.
      out.push_back(kReplacementCharacter);
      break;
    } else if (errno != E2BIG) {
      // Any other error ends the conversion, with one U+FFFD standing for whatever input was left.
      out.push_back(kReplacementCharacter);
      break;
    }
  }
  return out;
}

// Opens a converter to UTF-32 and probes whether it is ASCII-compatible; null when iconv does not
// know `name`.
std::unique_ptr<Decoder> OpenDecoder(const std::string& name) {
  auto decoder = std::make_unique<Decoder>();
  decoder->name = name;
  // UTF-32 in the machine's byte order, without a byte-order mark.
  decoder->cd = iconv_open(
      std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE", name.c_str());
  if (decoder->cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::string ascii;
  // Probes bytes 0x01-0x7F, one each. The probe passes only if exactly 127 code points come back,
  // each equal to its byte; a code page that maps or merges any of them differently takes the slow
  // path in DecodeAnsi.
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::u32string decoded = Convert(decoder->cd, ascii);
  decoder->asciiCompatible = decoded.size() == ascii.size();
  for (size_t i = 0; decoder->asciiCompatible && i < ascii.size(); ++i)
    decoder->asciiCompatible = decoded[i] == static_cast<char32_t>(ascii[i]);
  return decoder;
}

// Opened for CP950 on the first call, and the language makes this initialisation thread-safe. It
// stays null when iconv lacks that code page, which DecodeAnsi handles with its ASCII-only path.
std::unique_ptr<Decoder>& CurrentDecoder() {
  static std::unique_ptr<Decoder> decoder = OpenDecoder(kDefaultCodePage);
  return decoder;
}

}  // namespace

bool SetAnsiCodePage(const std::string& name) {
  // The new converter is opened and probed before the lock is taken. A name iconv rejects leaves
  // the current converter untouched, and iconv_open does not hold up decoding.
  auto decoder = OpenDecoder(name);
  if (!decoder) return false;
  std::lock_guard lock(DecoderMutex());
  // Assigning destroys the previous Decoder and closes its descriptor while no DecodeAnsi can be
  // using it.
  CurrentDecoder() = std::move(decoder);
  return true;
}

std::string AnsiCodePage() {
  std::lock_guard lock(DecoderMutex());
  auto& decoder = CurrentDecoder();
  return decoder ? decoder->name : std::string();
}

std::u32string DecodeAnsi(std::string_view text) {
  std::u32string out;
  DecodeAnsi(text, out);
  return out;
}

void DecodeAnsi(std::string_view text, std::u32string& out) {
  std::lock_guard lock(DecoderMutex());
  auto& decoder = CurrentDecoder();
  // Fast path: text whose bytes are all below 0x80 maps byte for byte with no iconv call, and
  // assign reuses out's capacity.
  if (decoder && decoder->asciiCompatible) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      out.assign(text.begin(), text.end());
      return;
    }
  }
  if (!decoder) {
    // No converter at all (the library lacks even the default): keep ASCII,
    // replace the rest.
    out.clear();
    for (char c : text) {
      auto b = static_cast<unsigned char>(c);
      out.push_back(b < 0x80 ? b : kReplacementCharacter);
    }
    return;
  }
  // Convert builds a fresh string, so this path does not reuse out's capacity.
  out = Convert(decoder->cd, text);
}

// ---------------------------------------------------------------------------
// Font

namespace {

// FT_Set_Pixel_Sizes takes this as the em size; the line height and ascent are then read from the
// face's size metrics, not derived from this number.
constexpr int kPixelsPerEm = 14;  // DejaVu Sans: 16-pixel line, ascent 13

// A font file, and the index of the face inside it for files that hold several faces.
struct FontFile {
  std::string path;
  int index = 0;
};

// The file of the font fontconfig picks for `pattern`; empty when none, or
// when `requireFamily` is set and the match is another family.
FontFile FindFont(const char* pattern, const char* requireFamily) {
  FontFile result;
  // Builds a fresh fontconfig configuration on each call and destroys it at the end; the Font
  // constructor calls this twice.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return result;
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (pat != nullptr) {
    // Configuration substitutions and default values are applied to the pattern before matching,
    // as fontconfig expects.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pat, &res);
    if (match != nullptr) {
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      int index = 0;
      // FcFontMatch returns its closest font even when the family differs. With `requireFamily`,
      // the match's family names (index 0, 1, ...) are searched case-insensitively, and a mismatch
      // yields an empty path.
      bool familyOk = requireFamily == nullptr;
      for (int i = 0; !familyOk && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        familyOk = FcStrCmpIgnoreCase(family, reinterpret_cast<const FcChar8*>(requireFamily)) == 0;
      if (familyOk && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        result.path = reinterpret_cast<const char*>(file);
        result.index = index;
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  FcConfigDestroy(config);
  return result;
}

// Renders one glyph in 1-bit mode and copies it into a mask of one byte per pixel. A load or
// render failure returns an empty Glyph with no mask and advance 0.
Glyph RenderGlyph(FT_Face face, FT_UInt index) {
  Glyph g;
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  // Embedded bitmap strikes already arrive as bitmaps; only outlines need rendering.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
      FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
    return g;
  // advance.x is in 26.6 fixed point, and adding 32 rounds to the nearest pixel: 544 (8.5 px)
  // gives 9.
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.rows = static_cast<int>(bm.rows);
  g.mask.assign(static_cast<size_t>(g.width) * g.rows, 0);
  for (int y = 0; y < g.rows; ++y) {
    // pitch is the byte distance between rows, which can exceed the width in bytes.
    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    for (int x = 0; x < g.width; ++x) {
      bool ink = false;
      // In mono bitmaps each byte holds eight pixels with the leftmost in the high bit: x = 10
      // reads bit 5 of byte 1.
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        ink = (row[x >> 3] >> (7 - (x & 7))) & 1;
      else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        ink = row[x] >= 128;  // embedded grey bitmaps: threshold, never blend
      g.mask[static_cast<size_t>(y) * g.width + x] = ink ? 1 : 0;
    }
  }
  return g;
}

}  // namespace

// FreeType and cache state kept out of Text.h. `cache` owns every rendered glyph, and `ascii`
// holds pointers into it for code points below 128 so that they skip the hash lookup. Pointers to
// unordered_map elements stay valid across rehashing, which keeps both these pointers and the
// references glyph() returns usable.
struct Font::Faces {
  FT_Library library = nullptr;
  FT_Face primary = nullptr;
  FT_Face fallback = nullptr;
  std::mutex mutex;
  std::array<const Glyph*, 128> ascii{};
  std::unordered_map<char32_t, Glyph> cache;
};

Font& Font::Default() {
  static Font font;
  return font;
}

// Any failure leaves m_ok false, with the default 16-pixel line and 13-pixel ascent. The fallback
// face is optional and does not affect m_ok.
Font::Font() : m_faces(new Faces) {
  if (FT_Init_FreeType(&m_faces->library) != 0) {
    m_faces->library = nullptr;
    return;
  }
  FontFile primary = FindFont("DejaVu Sans:style=Book", nullptr);
  FontFile fallback = FindFont("AR PL UMing TW", "AR PL UMing TW");
  if (!primary.path.empty() &&
      FT_New_Face(m_faces->library, primary.path.c_str(), primary.index, &m_faces->primary) == 0) {
    m_primaryFile = primary.path;
    FT_Set_Pixel_Sizes(m_faces->primary, 0, kPixelsPerEm);
    const FT_Size_Metrics& m = m_faces->primary->size->metrics;
    // Size metrics are in 26.6 fixed point; the shift drops the fraction.
    m_lineHeight = static_cast<int>(m.height >> 6);
    m_ascent = static_cast<int>(m.ascender >> 6);
    m_ok = true;
  } else {
    m_faces->primary = nullptr;
  }
  if (!fallback.path.empty() &&
      FT_New_Face(m_faces->library, fallback.path.c_str(), fallback.index, &m_faces->fallback) == 0) {
    m_fallbackFile = fallback.path;
    FT_Set_Pixel_Sizes(m_faces->fallback, 0, kPixelsPerEm);
  } else {
    m_faces->fallback = nullptr;
  }
}

// Faces are released before the library that created them.
Font::~Font() {
  if (m_faces->fallback != nullptr) FT_Done_Face(m_faces->fallback);
  if (m_faces->primary != nullptr) FT_Done_Face(m_faces->primary);
  if (m_faces->library != nullptr) FT_Done_FreeType(m_faces->library);
  delete m_faces;
}

const Glyph& Font::glyph(char32_t codePoint) {
  std::lock_guard lock(m_faces->mutex);
  // Fast path for ASCII once it has been rendered. The mutex is still held, since other threads
  // may be filling the cache.
  if (codePoint < 128 && m_faces->ascii[codePoint] != nullptr) return *m_faces->ascii[codePoint];
  auto found = m_faces->cache.find(codePoint);
  if (found != m_faces->cache.end()) return found->second;
  Glyph g;
  // With no primary face, the empty Glyph is cached, so such text draws and advances nothing and
  // is not retried.
  if (m_faces->primary != nullptr) {
    FT_UInt index = FT_Get_Char_Index(m_faces->primary, codePoint);
    // Index 0 means the primary face lacks the code point, so the fallback is consulted. When the
    // fallback lacks it too, the primary's glyph 0 (its missing-glyph box) is drawn.
    if (index == 0 && m_faces->fallback != nullptr) {
      FT_UInt fallbackIndex = FT_Get_Char_Index(m_faces->fallback, codePoint);
      if (fallbackIndex != 0) g = RenderGlyph(m_faces->fallback, fallbackIndex);
      else g = RenderGlyph(m_faces->primary, 0);
    } else {
      g = RenderGlyph(m_faces->primary, index);  // index 0: the missing-glyph box
    }
  }
  // Glyphs are cached even when rendering failed, so each code point is loaded at most once per
  // font.
  const Glyph& stored = m_faces->cache.emplace(codePoint, std::move(g)).first->second;
  if (codePoint < 128) m_faces->ascii[codePoint] = &stored;
  return stored;
}

}  // namespace gdi
