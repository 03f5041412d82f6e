#pragma once
// A clip's thumbnail frame, decoded here with GStreamer on a pool thread instead of by a video
// element in the web view: there, every new source sets up and tears down a media pipeline on
// the page's own thread, which stalls the window for up to a second while a card's clips are
// pictured. The frame, its size and its turn are the ones the page's player gives: the same
// GStreamer elements decode it, seeked to the same moment.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/reply.h"
#include "base/sys.h"

namespace vantrel {

// Refusal the page answers by making the thumbnail with its own player.
inline constexpr std::string_view kNoClipFrameText = "no frame of this clip could be decoded here";

// The moment the thumbnail shows: a third of the way in, but no later than one second; two
// thirds of a second when the length is unknown. Nanoseconds.
std::int64_t clip_frame_time(std::int64_t duration_ns);

// Decodes the frame at clip_frame_time of the clip at `path`, turned by its orientation tag and
// scaled to `width` pixels across (height in the clip's displayed proportions). The reply body
// is the frame's RGBA pixels, rows top down, then the clip's length in seconds (a 64-bit
// little-endian double, 0 when unknown) and the frame's width and height (two 32-bit
// little-endian numbers). Only regular files are opened (a pipe fails at once rather than
// blocking). Fails with kNoClipFrameText when nothing here decodes it within `limit_ms`.
Result<Bytes> decode_clip_frame_file(const std::string& path, std::uint32_t width, int limit_ms = 15000);

}  // namespace vantrel
