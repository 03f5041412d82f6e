// Inflating the page's files from the compressed copies linked into the program.
#include "app/assets.h"

#include <brotli/decode.h>

namespace vantrel {

namespace {

// The first step of the output buffer; after it, the buffer doubles.
constexpr std::size_t kFirstOutputStep = 65536;

}  // namespace

// The output grows to 65536 bytes, then doubles each time the decoder asks for more room: 65536,
// 131072, 262144.
Result<std::vector<std::uint8_t>> brotli_inflate(std::basic_string_view<unsigned char> stream) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return fail("no memory to inflate an embedded file");
  std::vector<std::uint8_t> out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t done = out.size();
    out.resize(done + (done < kFirstOutputStep ? kFirstOutputStep : done));
    std::size_t avail_out = out.size() - done;
    std::uint8_t* next_out = out.data() + done;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Trims the unused tail, so the size always equals the bytes produced and the next round
    // appends right after them.
    out.resize(out.size() - avail_out);
  }
  // Freed before the result is judged, so both the success and the failure paths release the
  // decoder.
  BrotliDecoderDestroyInstance(st);
  // Any other result, such as a stream that ends early, fails, and so do bytes left after a
  // finished stream.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return fail("an embedded file is damaged");
  return out;
}

// A linear search by key; the file is inflated afresh on every call, and an unknown key fails with
// the key in the message.
Result<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  for (const auto& e : entries_)
    if (key == e.key) return brotli_inflate(e.brotli);
  return fail("no embedded file " + std::string(key));
}

// Only the text after the last dot counts, matched case-sensitively: "app.min.js" gives the
// JavaScript type, "logo.PNG" or a key without a dot the octet-stream default.
std::string asset_content_type(std::string_view key) {
  const auto dot = key.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "md") return "text/markdown; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> k;
  // In table order.
  for (const auto& e : entries_) k.emplace_back(e.key);
  return k;
}

}  // namespace vantrel
