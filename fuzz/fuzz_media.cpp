// Media measuring over arbitrary bytes with an arbitrary readable extent:
// the data is placed so that its last readable byte sits right before a
// no-access page, so any read past the extent faults. The first byte of the
// input cuts the extent short of the rest.
#include <cstring>

#include "api/media_format.h"
#include "fuzz.h"
#include "sys/memory.h"

namespace {

constexpr std::size_t kBlock = 1 << 16;  // inputs beyond this are cut

unsigned char* guarded_block() {
  static unsigned char* block = static_cast<unsigned char*>(sys_guarded_alloc(kBlock));
  return block;
}

}  // namespace

HX_FUZZ_ENTRY(media) {
  unsigned char* block = guarded_block();
  if (!block || size == 0) return 0;
  const std::size_t rest = size - 1 < kBlock ? size - 1 : kBlock;
  const std::size_t extent = rest - (rest ? data[0] % (rest + 1) : 0);
  unsigned char* p = block + kBlock - extent;
  if (extent) std::memcpy(p, data + 1, extent);
  const MediaFormat format = media_signature(p, extent);
  for (MediaFormat f : {format, MediaFormat::jpeg, MediaFormat::png, MediaFormat::gif, MediaFormat::riff,
                        MediaFormat::bmp, MediaFormat::isobmff}) {
    // Every walk, whatever the signature said: each must hold on any bytes.
    if (media_format_length(f, p, extent) > extent) __builtin_trap();
  }
  const std::size_t length = media_format_length(format, p, extent);
  std::uint32_t word = 0;
  if (extent >= 4) std::memcpy(&word, p, 4);
  if (!media_word_valid(word, extent)) word = 0;
  if (media_byte_count(length, word) > extent) __builtin_trap();
  return 0;
}
