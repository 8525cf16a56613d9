#include "raster/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace raster {

namespace {

// The face files, each read once, and the one FreeType library. Faces are opened and closed
// under the lock (FreeType's library is not thread-safe); a face is then used by one thread.
struct FontStore {
  std::mutex lock;
  FT_Library library = nullptr;
  bool started = false;
  std::map<std::int32_t, std::string> fileForWeight;  // fontconfig's answers
  std::map<std::string, std::vector<FT_Byte>> files;  // face file contents
};

FontStore& Store() {
  static FontStore* store = new FontStore;  // lives until the process ends
  return *store;
}

// The face fontconfig picks for DejaVu Sans at this weight (the system's face for an empty
// face name); empty when there is none.
std::string FindFaceFile(FontStore& store, std::int32_t weight) {
  auto found = store.fileForWeight.find(weight);
  if (found != store.fileForWeight.end()) return found->second;
  std::string file;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match != nullptr) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
      file = reinterpret_cast<const char*>(path);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  store.fileForWeight[weight] = file;
  return file;
}

}  // namespace

struct Font::Face {
  FT_Face face = nullptr;
};

std::unique_ptr<Font> Font::Make(std::int32_t height, std::int32_t weight) {
  if (height <= 0 || height > 1000) return nullptr;
  if (weight <= 0) weight = 400;
  FontStore& store = Store();
  std::lock_guard<std::mutex> hold(store.lock);
  if (!store.started) {
    store.started = true;
    if (FcInit() == FcFalse || FT_Init_FreeType(&store.library) != 0) store.library = nullptr;
    std::atexit(FcFini);
  }
  if (store.library == nullptr) return nullptr;
  const std::string file = FindFaceFile(store, weight);
  if (file.empty()) return nullptr;
  auto& bytes = store.files[file];
  if (bytes.empty()) {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.empty()) return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(store.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                         &face) != 0) {
    return nullptr;
  }
  // The character height is the em height in pixels.
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(height)) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  std::unique_ptr<Font> font(new Font);
  font->face_ = std::make_unique<Face>();
  font->face_->face = face;
  font->height_ = height;
  font->weight_ = weight;
  font->file_ = file;
  font->ascent_ = static_cast<std::int32_t>((face->size->metrics.ascender + 63) >> 6);
  font->descent_ = static_cast<std::int32_t>((-face->size->metrics.descender + 63) >> 6);
  return font;
}

Font::~Font() {
  if (face_ && face_->face != nullptr) {
    FontStore& store = Store();
    std::lock_guard<std::mutex> hold(store.lock);
    FT_Done_Face(face_->face);
  }
}

bool Font::Glyph(char32_t codePoint, GlyphImage& out) {
  FT_Face face = face_->face;
  const FT_UInt index = FT_Get_Char_Index(face, codePoint);
  if (index == 0 && codePoint != 0xFFFD) return Glyph(0xFFFD, out);
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return false;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_GlyphSlot slot = face->glyph;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.width = static_cast<std::int32_t>(slot->bitmap.width);
  out.height = static_cast<std::int32_t>(slot->bitmap.rows);
  out.pitch = slot->bitmap.pitch;
  out.coverage = slot->bitmap.buffer;
  out.advance = static_cast<std::int32_t>((slot->advance.x + 32) >> 6);
  return true;
}

}  // namespace raster
