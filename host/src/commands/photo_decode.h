#pragma once
// A JPEG photo decoded for the page at the size it will show it, upright: the decoder scales
// while decoding (1/8 to 8/8), so a 320-pixel thumbnail of a 24-megapixel photo never needs
// the full-size picture, and the rest of the way is an area-averaging resample. The page gets
// the same size and orientation its own decoder would give (decodeWorkerMain in the page).
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/reply.h"
#include "base/sys.h"

namespace vantrel {

// The widest result the page may ask for, and the largest file decoded here (no camera photo
// comes near it); anything else is left to the page's own decoder.
inline constexpr std::uint32_t kMostDecodeWidth = 8192;
inline constexpr std::uint64_t kMostDecodeFileBytes = 256ull << 20;

// Refusals the page answers by decoding the photo itself.
inline constexpr std::string_view kNotJpegText = "not a JPEG photo this decoder reads";
inline constexpr std::string_view kTooSmallText = "the photo is smaller than the size asked for";

struct PhotoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhotoSize&) const = default;
};

// The EXIF orientation (1 to 8) of a JPEG's first Exif block; 1 when there is none or it is
// unreadable.
int jpeg_orientation(const std::uint8_t* data, std::size_t size);

// The size the page's decoder gives a photo of stored size `stored` and `orientation` when asked
// for at most `width` pixels across: up to 640 exactly `width` across (height rounded up, as the
// engines' scaled decode does); above that `width` across when the photo's shorter side is wider
// still, else the photo scaled down (never up) to at most `width` across, the height rounded to
// the nearest pixel of the photo's own proportions.
PhotoSize page_decode_size(PhotoSize stored, int orientation, std::uint32_t width);

// Decodes a JPEG held in memory. The reply body is the picture's RGBA pixels, rows top down,
// followed by its width and height as two 32-bit little-endian numbers. Fails with kNotJpegText
// for data this decoder cannot read (not a JPEG, CMYK, broken headers), and with kTooSmallText
// when the result would be larger than the photo.
Result<Bytes> decode_jpeg_for_page(const std::uint8_t* data, std::size_t size, std::uint32_t width);

// The same for a file, read a block at a time as the decoder asks. Only regular files are opened
// (a pipe or device fails at once rather than blocking); files over kMostDecodeFileBytes are
// refused. A read that fails fails with the system's text.
Result<Bytes> decode_photo_file(const std::string& path, std::uint32_t width);

}  // namespace vantrel
