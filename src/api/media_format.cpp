/*
 * Identifies a buffer's media format from its opening bytes and, for JPEG, PNG, GIF, RIFF, BMP and
 * ISO boxes, walks the layout to find where the file ends. media_signature picks the format and
 * media_format_length dispatches to the matching walker. Each walker answers 0 once the structure
 * stops adding up or would need a byte at or past n. media_byte_count then weighs that structural
 * length against a separate length word.
 */
#include "api/media_format.h"

#include "sys/memory.h"

namespace {

SYS_READS_MEASURED std::uint32_t be32(const unsigned char* p) {
  // Bytes 00 00 01 0A read as 266 here; le32 reads the same four bytes as 0x0A010000.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
SYS_READS_MEASURED std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
SYS_READS_MEASURED std::uint64_t be64(const unsigned char* p) {
  return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4);
}

SYS_READS_MEASURED bool starts(const unsigned char* p, const char* sig, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i)
    if (p[i] != static_cast<unsigned char>(sig[i])) return false;
  return true;
}

SYS_READS_MEASURED std::size_t jpeg_length(const unsigned char* p, std::size_t n) {
  if (n <= 3) return 0;
  // Scanning starts past the FF D8 start marker. Non-marker bytes, stuffed FF 00 and fill FF FF
  // are stepped over one at a time, which also carries the scan through entropy-coded data.
  std::size_t i = 2;
  for (;;) {
    if (i + 1 >= n) return 0;
    if (p[i] != 0xFF || p[i + 1] == 0x00 || p[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    const unsigned char marker = p[i + 1];
    if (marker == 0xD9) return i + 2;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (n - i < 4) return 0;
    // The length counts its own two bytes but not the marker, so FF E0 00 10 at offset 2 moves i
    // to 2 + 2 + 16 = 20. A length under 2 cannot even cover itself.
    const std::size_t len = static_cast<std::size_t>(p[i + 2]) << 8 | p[i + 3];
    if (len <= 1) return 0;
    i += 2 + len;
  }
}

SYS_READS_MEASURED std::size_t png_length(const unsigned char* p, std::size_t n) {
  if (n <= 7) return 0;
  std::size_t i = 8;
  for (;;) {
    if (n - i < 8) return 0;
    // A chunk is 4 length bytes, 4 type bytes, its data and a 4-byte CRC, so a 13-byte IHDR at
    // offset 8 ends at 33. The sum is taken in 64 bits so a huge length cannot wrap.
    const std::uint64_t end = static_cast<std::uint64_t>(i) + 12 + be32(p + i);
    if (end > n) return 0;
    if (starts(p + i + 4, "IEND", 4)) return static_cast<std::size_t>(end);
    i = static_cast<std::size_t>(end);
  }
}

// The offset just past the last ";" within the extent; 0 when that is 6 or less.
SYS_READS_MEASURED std::size_t gif_trailer_scan(const unsigned char* p, std::size_t n) {
  for (std::size_t i = n; i > 0; --i) {
    if (p[i - 1] == ';') return i > 6 ? i : 0;
  }
  return 0;
}

// Bit 7 flags a table of 2^(k+1) RGB entries, where k is the low three bits: 0x80 gives 6 bytes
// and 0x87 gives 768.
std::size_t colour_table(unsigned char flags) { return flags & 0x80 ? 3u * (2u << (flags & 7)) : 0; }

// Length-prefixed sub-blocks from `i` up to their zero terminator, `i` left
// past it; false when they run past n.
SYS_READS_MEASURED bool gif_sub_blocks(const unsigned char* p, std::size_t n, std::uint64_t& i) {
  for (;;) {
    if (i >= n) return false;
    const unsigned char size = p[i++];
    if (size == 0) return true;
    i += size;
  }
}

SYS_READS_MEASURED std::size_t gif_length(const unsigned char* p, std::size_t n) {
  if (n <= 12 || !(starts(p, "GIF87a", 6) || starts(p, "GIF89a", 6))) return gif_trailer_scan(p, n);
  // Blocks begin after the 6-byte header, the 7-byte screen descriptor (packed field at byte 10)
  // and any global table.
  std::uint64_t i = 13 + colour_table(p[10]);
  for (;;) {
    if (i >= n) return gif_trailer_scan(p, n);
    const unsigned char block = p[i];
    if (block == ';') return static_cast<std::size_t>(i + 1);
    if (block == ',') {
      if (n - i < 10) return gif_trailer_scan(p, n);
      // This skips a 10-byte image descriptor with its packed field at byte 9, then a local table,
      // then one code-size byte before the sub-blocks.
      i += 10 + colour_table(p[i + 9]) + 1;
    } else if (block == '!') {
      i += 2;
    } else {
      return gif_trailer_scan(p, n);
    }
    if (!gif_sub_blocks(p, n, i)) return gif_trailer_scan(p, n);
  }
}

SYS_READS_MEASURED std::size_t riff_length(const unsigned char* p, std::size_t n) {
  if (n <= 11) return 0;
  // The field counts what follows the first 8 bytes, so a field of 36 gives 44.
  const std::uint64_t len = static_cast<std::uint64_t>(le32(p + 4)) + 8;
  return len <= n ? static_cast<std::size_t>(len) : 0;
}

SYS_READS_MEASURED std::size_t bmp_length(const unsigned char* p, std::size_t n) {
  if (n <= 5) return 0;
  const std::uint32_t len = le32(p + 2);
  return len > 15 && len <= n ? len : 0;
}

// Boxes from the start. A box that runs past the extent leaves the length
// unknown: taking the extent instead would send whatever memory follows.
SYS_READS_MEASURED std::size_t iso_length(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (;;) {
    // Fewer than 8 bytes left cannot hold another box, so a short tail is left out: boxes
    // totalling 996 bytes in a 1000-byte extent give 996.
    if (n - i < 8) return i;
    std::uint64_t size = be32(p + i);
    // Size 1 means a 64-bit size follows the type; size 0 fails the under-8 test below.
    if (size == 1) {
      if (n - i < 16) return 0;
      size = be64(p + i + 8);
    }
    if (size < 8 || size > n - i) return 0;
    i += static_cast<std::size_t>(size);
  }
}

}  // namespace

SYS_READS_MEASURED MediaFormat media_signature(const unsigned char* p, std::size_t n) {
  // Tests run in order of the bytes they need, so a 2- or 3-byte "BM" still gives none, because
  // the 4-byte gate comes first.
  if (n < 2) return MediaFormat::none;
  if (p[0] == 0xFF && p[1] == 0xD8) return MediaFormat::jpeg;
  if (n < 3) return MediaFormat::none;
  if (p[1] == '#' && p[2] == '!') return MediaFormat::silk;
  if (starts(p, "ID3", 3)) return MediaFormat::id3;
  if (n < 4) return MediaFormat::none;
  if (starts(p, "\x89PNG", 4)) return MediaFormat::png;
  if (starts(p, "GIF8", 4)) return MediaFormat::gif;
  if (starts(p, "BM", 2)) return MediaFormat::bmp;
  if (starts(p, "RIFF", 4)) return MediaFormat::riff;
  if (starts(p, "\x1A\x45\xDF\xA3", 4)) return MediaFormat::ebml;
  if (starts(p, "OggS", 4)) return MediaFormat::ogg;
  if (starts(p, "fLaC", 4)) return MediaFormat::flac;
  if (n >= 8 && starts(p + 4, "ftyp", 4)) return MediaFormat::isobmff;
  return MediaFormat::none;
}

SYS_READS_MEASURED std::size_t media_format_length(MediaFormat format, const unsigned char* p, std::size_t n) {
  switch (format) {
    case MediaFormat::jpeg:
      return jpeg_length(p, n);
    case MediaFormat::png:
      return png_length(p, n);
    case MediaFormat::gif:
      return gif_length(p, n);
    case MediaFormat::riff:
      return riff_length(p, n);
    case MediaFormat::bmp:
      return bmp_length(p, n);
    case MediaFormat::isobmff:
      return iso_length(p, n);
    default:
      return 0;
  }
}

bool media_word_valid(std::uint32_t word, std::size_t n) {
  return word >= HX_MEDIA_WORD_MIN && word <= HX_MEDIA_WORD_MAX && word <= n;
}

std::size_t media_byte_count(std::size_t format_length, std::uint32_t word) {
  if (!word) return format_length;
  if (!format_length) return word;
  // The word wins only when it is 1 to 16 bytes past the format length: 1000 with 1010 gives 1010,
  // while 1000 with 1020 or with 900 gives 1000.
  return format_length < word && word - format_length <= 16 ? word : format_length;
}
