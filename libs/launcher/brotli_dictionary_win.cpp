// The dictionary is the largest part of the launcher, so the build carries it compressed
// (without references to itself) and a run decodes it only when it has a file to decode.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>

#include "common/dictionary.h"
#include "launcher/brotli_dictionary.h"
#include "launcher/messages.h"

extern "C" const unsigned char vantoria_packed_dictionary[];
extern "C" const std::uint64_t vantoria_packed_dictionary_size;

namespace launcher {
namespace {

// The size the decoder's tables are made for (the data_size of its dictionary).
constexpr std::size_t dictionary_size = 122784;
// Zero-filled data of the image, so that it costs the file nothing.
alignas(16) std::uint8_t dictionary[dictionary_size];
bool dictionary_ready = false;

}  // namespace

void ensure_brotli_dictionary() {
  if (dictionary_ready) return;
  std::size_t decoded = sizeof dictionary;
  const bool complete = BrotliGetDictionary()->data_size == dictionary_size &&
                        BrotliDecoderDecompress(vantoria_packed_dictionary_size, vantoria_packed_dictionary,
                                                &decoded, dictionary) == BROTLI_DECODER_RESULT_SUCCESS &&
                        decoded == dictionary_size;
  if (!complete) fatal_error("the launcher's copy of the Brotli dictionary does not decode");
  BrotliSetDictionaryData(dictionary);
  dictionary_ready = true;
}

}  // namespace launcher
