// The bridge's per-run key, read from the system's random source.
#include "base/random_key.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace vantrel {

std::optional<std::string> random_key(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop continues until
    // every byte is filled.
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  // Each byte becomes two digits, high nibble first, so the key is 2 * bytes characters long; 0x3c
  // gives "3c".
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    key += kHexDigits[b >> 4];
    key += kHexDigits[b & 0xF];
  }
  return key;
}

}  // namespace vantrel
