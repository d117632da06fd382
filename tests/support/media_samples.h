// Small hand-made media files: just the structure the length measuring
// walks (no valid pixels or checksums).
#pragma once

#include <cstdint>
#include <string>

namespace media_samples {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// SOI, APP0, DQT-like segment, SOS, entropy data with stuffed and restart
// markers, EOI: 2 + 18 + 6 + 10 + 12 + 2 = 50 bytes.
inline std::string jpeg() {
  std::string s("\xFF\xD8", 2);
  s += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  s += std::string("\xFF\xDB\x00\x04\x01\x02", 6);
  s += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
  s += std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF\x01\x78\x9A", 12);
  s += std::string("\xFF\xD9", 2);
  return s;
}

inline std::string png_chunk(const char* type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(0);
}
// Signature, IHDR, IDAT, IEND: 8 + 25 + 15 + 12 = 60 bytes.
inline std::string png() {
  return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", std::string(13, '\x01')) + png_chunk("IDAT", "abc") +
         png_chunk("IEND", "");
}

// GIF89a with a 2-entry global table, a graphic control extension and one
// image: 13 + 6 + 8 + 10 + 5 + 1 = 43 bytes.
inline std::string gif() {
  std::string s("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13);
  s += std::string(6, '\x00');                                    // global colour table
  s += std::string("!\xF9\x04\x00\x00\x00\x00\x00", 8);           // extension, one sub-block
  s += std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // image descriptor
  s += std::string("\x02\x02\x4C\x01\x00", 5);                    // code size, one sub-block, end
  s += ";";
  return s;
}

inline std::string riff() { return "RIFF" + le32(12) + "WAVEfmt data"; }  // 20 bytes
inline std::string bmp() { return "BM" + le32(30) + std::string(24, '\x07'); }

inline std::string box(const char* type, std::size_t payload) {
  return be32(static_cast<std::uint32_t>(8 + payload)) + type + std::string(payload, '\x05');
}
// ftyp, free, mdat with a 64-bit size: 16 + 8 + 20 = 44 bytes.
inline std::string mp4() {
  return box("ftyp", 8) + box("free", 0) + be32(1) + "mdat" + be32(0) + be32(20) + std::string(4, '\x09');
}

inline std::string ogg() { return "OggS" + std::string(60, '\x03'); }

}  // namespace media_samples
