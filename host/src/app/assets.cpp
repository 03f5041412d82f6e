#include "app/assets.h"

#include <brotli/decode.h>

namespace vantrel {

std::optional<std::vector<std::uint8_t>> brotli_inflate(std::basic_string_view<unsigned char> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t done = out.size();
    out.resize(done + (done < 65536 ? 65536 : done));
    std::size_t avail_out = out.size() - done;
    std::uint8_t* next_out = out.data() + done;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.resize(out.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  for (const auto& e : entries_)
    if (key == e.key) return brotli_inflate(e.brotli);
  return std::nullopt;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> k;
  for (const auto& e : entries_) k.emplace_back(e.key);
  return k;
}

}  // namespace vantrel
