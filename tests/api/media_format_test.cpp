// Measuring media from its bytes: every format's walk on hand-made files,
// cut short, followed by unrelated bytes, and inconsistent.
#include <gtest/gtest.h>

#include <string>

#include "api/media_format.h"
#include "support/media_samples.h"

namespace {

using namespace media_samples;

// Views the string's bytes, including embedded zeros, as the unsigned buffer the media functions
// take.
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Measures only the first n bytes, which default to the whole string. A length of 0 means the
// structure gave no end within those bytes.
std::size_t measured(const std::string& s, std::size_t n = std::string::npos) {
  if (n == std::string::npos) n = s.size();
  return media_format_length(media_signature(bytes(s), n), bytes(s), n);
}

// A format is recognised only when its whole magic fits within the extent. Two bytes are enough
// for JPEG, three for SILK and ID3, four for most others, and eight for ISO BMFF, so the same
// bytes with 7 give none.
TEST(MediaFormat, SignaturesNeedTheBytesTheyTest) {
  const struct {
    std::string data;
    std::size_t extent;
    MediaFormat format;
  } cases[] = {
      {"\xFF\xD8", 2, MediaFormat::jpeg},
      {"\xFF", 1, MediaFormat::none},
      {"BM", 2, MediaFormat::none},  // two bytes test JPEG only
      {"BMxx", 4, MediaFormat::bmp},
      {"\x02#!SILK", 3, MediaFormat::silk},
      {"ID3\x04", 3, MediaFormat::id3},
      {"\x89PNG", 4, MediaFormat::png},
      {"\x89PN", 3, MediaFormat::none},
      {"GIF8", 4, MediaFormat::gif},
      {"RIFF", 4, MediaFormat::riff},
      {"\x1A\x45\xDF\xA3", 4, MediaFormat::ebml},
      {"OggS", 4, MediaFormat::ogg},
      {"fLaC", 4, MediaFormat::flac},
      {std::string("\0\0\0\x18"
                   "ftyp",
                   8),
       8, MediaFormat::isobmff},
      {std::string("\0\0\0\x18"
                   "ftyp",
                   8),
       7, MediaFormat::none},
      {"C:\\pic.png", 10, MediaFormat::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_signature(bytes(c.data), c.extent), c.format) << c.data << " / " << c.extent;
  }
}

// The length is where each format's structure ends. Trailing bytes that look like an end marker
// are ignored, and a file cut before its end gives 0.
TEST(MediaFormat, EachFormatEndsWhereItsStructureSays) {
  const std::string junk("\xFF\xD9;IEND\x00\x00", 8);  // bytes that look like endings
  const struct {
    const char* name;
    std::string data;
    std::size_t extent;  // npos: the whole data
    std::size_t length;
  } cases[] = {
      {"jpeg", jpeg(), std::string::npos, 50},
      {"jpeg then junk", jpeg() + junk, std::string::npos, 50},
      {"jpeg cut before EOI", jpeg(), 49, 0},
      {"jpeg cut in a segment", jpeg(), 21, 0},
      {"jpeg segment length 1", std::string("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8), std::string::npos, 0},
      {"jpeg of 3 bytes", std::string("\xFF\xD8\xFF", 3), std::string::npos, 0},
      {"png", png(), std::string::npos, 60},
      {"png then junk", png() + junk + "IEND", std::string::npos, 60},
      {"png cut", png(), 59, 0},
      {"png chunk past the extent", std::string("\x89PNG\r\n\x1A\n", 8) + be32(0xFFFFFFF0) + "IDAT", std::string::npos,
       0},
      {"gif", gif(), std::string::npos, 43},
      {"gif then junk", gif() + "xx;yy", std::string::npos, 43},
      {"gif with a bad block: last ';'", gif().substr(0, 27) + "?abc;def", std::string::npos, 32},
      {"gif87a without a table", std::string("GIF87a\x01\x00\x01\x00\x00\x00\x00;", 14), std::string::npos, 14},
      {"gif cut: last ';' in the extent", gif() + "abc;", 40, 0},
      {"gif header of another kind", "GIF8zz" + std::string(10, 'x') + ";", std::string::npos, 17},
      {"gif with ';' too early", std::string("GIF8;", 5), std::string::npos, 0},
      {"riff", riff(), std::string::npos, 20},
      {"riff then junk", riff() + junk, std::string::npos, 20},
      {"riff past the extent", riff(), 19, 0},
      {"bmp", bmp(), std::string::npos, 30},
      {"bmp size 15", "BM" + le32(15) + std::string(20, 'x'), std::string::npos, 0},
      {"bmp past the extent", bmp(), 29, 0},
      {"mp4", mp4(), std::string::npos, 44},
      {"mp4 and a short tail", mp4() + "abc", std::string::npos, 44},
      // A box running past the extent leaves the length unknown rather than
      // taking whatever memory follows.
      {"mp4 then a box past the extent", mp4() + be32(4096) + "junk", std::string::npos, 0},
      {"mp4 box below 8 bytes", box("ftyp", 8) + be32(3) + "abcd", std::string::npos, 0},
      {"mp4 64-bit size cut", box("ftyp", 8) + be32(1) + "mdat" + be32(0), std::string::npos, 0},
      {"ogg", ogg(), std::string::npos, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(measured(c.data, c.extent), c.length) << c.name;
}

TEST(MediaFormat, TheLengthWordDecidesWithinItsRules) {
  // A word below 16 is rejected, and so is one beyond the extent, even when everything else fits.
  EXPECT_FALSE(media_word_valid(15, 100));
  EXPECT_TRUE(media_word_valid(16, 100));
  EXPECT_FALSE(media_word_valid(101, 100)) << "beyond the readable extent";
  EXPECT_TRUE(media_word_valid(HX_MEDIA_WORD_MAX, HX_MEDIA_EXTENT_MAX));
  EXPECT_FALSE(media_word_valid(HX_MEDIA_WORD_MAX + 1, ~std::size_t{0} >> 1));
  const struct {
    std::size_t format;
    std::uint32_t word;
    std::size_t count;
  } cases[] = {
      {50, 60, 60},                 // a tail of up to 16 bytes belongs to the file
      {50, 66, 66},  {50, 67, 50},  // further off: the word describes something else
      {50, 150, 50}, {50, 40, 50},  // a word shorter than the format says
      {0, 64, 64},                  // the format gives none
      {50, 0, 50},                  // no valid word
      {0, 0, 0},
  };
  // With a format length of 50, the word 66 is 16 past it and is kept, while 67 is 17 past it and
  // 50 wins. A format length of 0 defers to the word, and 0 with 0 gives 0.
  for (const auto& c : cases) EXPECT_EQ(media_byte_count(c.format, c.word), c.count) << c.format << "/" << c.word;
}

}  // namespace
