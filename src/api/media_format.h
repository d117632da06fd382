// Telling the format of media bytes and how long they are, from the bytes
// alone: a plugin hands the host a pointer to a picture or a clip and no
// length. Pure functions over (data, readable length n); none of them reads
// data[n] or beyond.
#pragma once

#include <cstddef>
#include <cstdint>

enum class MediaFormat { none, jpeg, silk, id3, png, gif, bmp, riff, ebml, ogg, flac, isobmff };

inline constexpr std::size_t HX_MEDIA_EXTENT_MAX = 33554432;  // 32 MiB
// An E-language byte array's length word is believed between these bounds.
inline constexpr std::uint32_t HX_MEDIA_WORD_MIN = 16;
inline constexpr std::uint32_t HX_MEDIA_WORD_MAX = 33554432;

// The format whose signature starts the data; none for n below 2 or no match.
MediaFormat media_signature(const unsigned char* data, std::size_t n);
// The length the format's own structure gives, 0 when it gives none (Ogg,
// FLAC, ...) or the structure is inconsistent or runs past n.
std::size_t media_format_length(MediaFormat format, const unsigned char* data, std::size_t n);
// Whether a length word in front of the data can be believed.
bool media_word_valid(std::uint32_t word, std::size_t n);
// The byte count from the format length and a valid length word (0: none);
// 0 when neither gives one. A length word a little past the format's end
// (at most 16 bytes) is trusted: such tails belong to the file.
std::size_t media_byte_count(std::size_t format_length, std::uint32_t word);
