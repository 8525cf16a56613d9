// The drawing conventions of the raster layer, checked pixel by pixel on small buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "raster/Context.h"
#include "raster/Png.h"
#include "testsupport/missing_tool.h"

namespace raster {
namespace {

constexpr Colour kGround = Rgb(0, 0, 255);
constexpr Colour kInk = Rgb(255, 0, 0);
constexpr Colour kFill = Rgb(0, 255, 0);

// The set of painted pixels (those no longer the ground colour).
std::set<std::pair<int, int>> Painted(const Bitmap& b) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if (b.At(x, y) != kGround) out.insert({x, y});
    }
  }
  return out;
}

TEST(RasterRectangle, FillsLeftAndTopStopsShortOfRightAndBottomOutlineInside) {
  Bitmap b(12, 12, kGround);
  Context c(b, b.bounds());
  Object* pen = CreatePen(kInk);
  Object* brush = CreateSolidBrush(kFill);
  c.Select(pen);
  c.Select(brush);
  c.Rectangle(2, 3, 7, 9);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x <= 6 && y >= 3 && y <= 8;
      const bool edge = inside && (x == 2 || x == 6 || y == 3 || y == 8);
      const Colour want = !inside ? kGround : edge ? kInk : kFill;
      ASSERT_EQ(b.At(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(c.touched(), (Rect{2, 3, 7, 9}));
  c.Select(StockObject(ObjectKind::kPen));
  c.Select(StockObject(ObjectKind::kBrush));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(RasterRectangle, DefaultPenAndBrushAreBlackOnWhite) {
  Bitmap b(6, 6, kGround);
  Context c(b, b.bounds());
  c.Rectangle(0, 0, 5, 5);
  EXPECT_EQ(b.At(0, 0), Rgb(0, 0, 0));
  EXPECT_EQ(b.At(4, 4), Rgb(0, 0, 0));
  EXPECT_EQ(b.At(2, 2), Rgb(255, 255, 255));
  EXPECT_EQ(b.At(5, 5), kGround);
}

TEST(RasterLine, PaintsItsStartAndStopsOnePixelShortOfItsEnd) {
  const struct {
    int x0, y0, x1, y1;
    std::set<std::pair<int, int>> painted;
  } cases[] = {
      {1, 2, 5, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
      {5, 2, 1, 2, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
      {3, 1, 3, 4, {{3, 1}, {3, 2}, {3, 3}}},
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {4, 4, 4, 4, {}},
  };
  for (const auto& t : cases) {
    Bitmap b(8, 8, kGround);
    Context c(b, b.bounds());
    Object* pen = CreatePen(kInk);
    Object* old = c.Select(pen);
    c.MoveTo(t.x0, t.y0);
    c.LineTo(t.x1, t.y1);
    EXPECT_EQ(Painted(b), t.painted) << t.x0 << "," << t.y0 << " -> " << t.x1 << "," << t.y1;
    c.Select(old);
    DeleteObject(pen);
  }
}

TEST(RasterLine, ContinuesFromTheLastEndAndStaysInsideTheClip) {
  Bitmap b(8, 8, kGround);
  Context c(b, {0, 0, 4, 8});
  c.MoveTo(1, 1);
  c.LineTo(6, 1);  // clipped at x = 4
  c.LineTo(6, 3);  // outside the clip entirely
  EXPECT_EQ(Painted(b), (std::set<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST(RasterObjects, SelectReturnsTheObjectReplacedAndSelectedObjectsStay) {
  Bitmap b(4, 4);
  Context c(b, b.bounds());
  Object* a = CreatePen(kInk);
  Object* d = CreatePen(kFill);
  EXPECT_EQ(c.Select(a), StockObject(ObjectKind::kPen));
  EXPECT_EQ(c.Select(d), a);
  EXPECT_FALSE(DeleteObject(d)) << "still selected";
  EXPECT_EQ(c.Select(nullptr), nullptr);
  EXPECT_EQ(c.Select(StockObject(ObjectKind::kPen)), d);
  EXPECT_TRUE(DeleteObject(d));
  EXPECT_TRUE(DeleteObject(a));
  EXPECT_FALSE(DeleteObject(StockObject(ObjectKind::kBrush)));
  // Kinds do not mix: a brush replaces the brush.
  Object* brush = CreateSolidBrush(kFill);
  EXPECT_EQ(c.Select(brush), StockObject(ObjectKind::kBrush));
  EXPECT_EQ(c.Select(StockObject(ObjectKind::kBrush)), brush);
  EXPECT_TRUE(DeleteObject(brush));
}

class RasterText : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = CreateFontObject(20, 400);
    if (font_ == nullptr)
      return testsupport::MissingTool(
          "no DejaVu Sans face through fontconfig (apt-get install fonts-dejavu-core fontconfig)");
  }
  void TearDown() override { DeleteObject(font_); }

  // Draws `text` into a fresh ground with the font selected.
  Bitmap Draw(std::u16string_view text, Rect rect, std::uint32_t format, std::int32_t mode,
              Rect clip = {0, 0, 200, 40}) {
    Bitmap b(200, 40, kGround);
    Context c(b, clip);
    Object* old = c.Select(font_);
    c.SetTextColour(kInk);
    c.SetBackgroundMode(mode);
    c.SetBackgroundColour(kFill);
    c.DrawText(text, rect, format);
    c.Select(old);
    return b;
  }

  static Rect InkBox(const Bitmap& b, Colour ground) {
    Rect box{1000, 1000, -1, -1};
    for (int y = 0; y < b.height(); ++y) {
      for (int x = 0; x < b.width(); ++x) {
        if (b.At(x, y) == ground) continue;
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
               std::max(box.bottom, y + 1)};
      }
    }
    return box;
  }

  Object* font_ = nullptr;
};

TEST_F(RasterText, TransparentLeavesTheGroundOpaqueFillsTheTextCell) {
  const Bitmap clear = Draw(u"Hi", {10, 5, 190, 35}, 0, kTransparent);
  std::size_t fill = 0;
  for (Colour c : clear.pixels()) fill += c == kFill ? 1 : 0;
  EXPECT_EQ(fill, 0u);
  const Bitmap opaque = Draw(u"Hi", {10, 5, 190, 35}, 0, kOpaque);
  // The opaque cell starts at the rectangle's left and top.
  EXPECT_EQ(opaque.At(10, 5), kFill);
  EXPECT_EQ(opaque.At(9, 5), kGround);
  EXPECT_EQ(opaque.At(10, 4), kGround);
}

TEST_F(RasterText, IsAntiAliasedInTheTextColour) {
  const Bitmap b = Draw(u"Signature", {0, 0, 200, 40}, 0, kTransparent);
  std::size_t full = 0;
  std::size_t partial = 0;
  for (Colour c : b.pixels()) {
    if (c == kInk)
      ++full;
    else if (c != kGround)
      ++partial;
  }
  EXPECT_GT(full, 20u);
  EXPECT_GT(partial, 10u) << "edges are blended";
}

TEST_F(RasterText, LeftAndTopAlignedOrCentredHorizontally) {
  const Bitmap left = Draw(u"Ok", {30, 8, 170, 36}, 0, kTransparent);
  const Rect l = InkBox(left, kGround);
  EXPECT_GE(l.left, 30);
  EXPECT_LE(l.left, 33);
  EXPECT_GE(l.top, 8);
  EXPECT_LE(l.top, 8 + 6) << "the line's top is the rectangle's top";
  const Bitmap centred = Draw(u"Ok", {30, 8, 170, 36}, kTextCentre, kTransparent);
  const Rect c = InkBox(centred, kGround);
  EXPECT_LE(std::abs((c.left - 30) - (170 - c.right)), 3) << c.left << ".." << c.right;
  EXPECT_EQ(c.top, l.top) << "centring is horizontal only";
}

TEST_F(RasterText, OneLineClippedToItsRectangle) {
  const std::u16string longText(60, u'W');
  const Bitmap b = Draw(longText, {20, 5, 120, 20}, 0, kOpaque);
  const Rect ink = InkBox(b, kGround);
  EXPECT_EQ(ink.left, 20);
  EXPECT_EQ(ink.right, 120) << "runs up to the right edge and is cut there";
  EXPECT_EQ(ink.top, 5);
  EXPECT_LE(ink.bottom, 20);
  // A line break ends the text: nothing of the second line is drawn.
  const Bitmap twoLines = Draw(u"A\nBBBBBBBB", {0, 0, 200, 40}, 0, kTransparent);
  const Bitmap oneLine = Draw(u"A", {0, 0, 200, 40}, 0, kTransparent);
  EXPECT_EQ(twoLines.pixels(), oneLine.pixels());
  // The context's clip holds as well.
  const Bitmap clipped = Draw(longText, {0, 0, 200, 40}, 0, kOpaque, {0, 0, 50, 40});
  EXPECT_EQ(InkBox(clipped, kGround).right, 50);
}

TEST(RasterFont, HeightIsTheCharacterHeightWeightChoosesTheFace) {
  std::unique_ptr<Font> normal = Font::Make(24, 400);
  std::unique_ptr<Font> bold = Font::Make(24, 600);
  if (!normal || !bold)
    return testsupport::MissingTool(
        "no DejaVu Sans face through fontconfig (apt-get install fonts-dejavu-core fontconfig)");
  EXPECT_NE(normal->file().find("DejaVuSans"), std::string::npos) << normal->file();
  EXPECT_NE(normal->file(), bold->file()) << "600 is drawn bold";
  // DejaVu's em of 24 pixels: ascent and descent together a little above 24.
  EXPECT_GE(normal->ascent() + normal->descent(), 24);
  EXPECT_LE(normal->ascent() + normal->descent(), 32);
  GlyphImage h;
  ASSERT_TRUE(normal->Glyph(U'H', h));
  EXPECT_GE(h.height, 16);  // cap height is about 0.73 em
  EXPECT_LE(h.height, 19);
  EXPECT_EQ(Font::Make(0, 400), nullptr);
}

TEST(RasterPng, WritesAndReadsBackEveryPixel) {
  Bitmap b(7, 5, kGround);
  b.Set(0, 0, Rgb(1, 2, 3));
  b.Set(6, 4, Rgb(250, 128, 7));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("raster-" + std::to_string(getpid()) + ".png"))
          .string();
  std::string error;
  ASSERT_TRUE(WritePng(b, path, error)) << error;
  Bitmap back;
  ASSERT_TRUE(ReadPng(path, back, error)) << error;
  EXPECT_EQ(back.width(), 7);
  EXPECT_EQ(back.pixels(), b.pixels());
  std::filesystem::remove(path);
  EXPECT_FALSE(WritePng(b, "/nonexistent-folder/x.png", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace raster
