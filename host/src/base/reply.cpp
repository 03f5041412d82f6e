// The allocator of reply bodies, which takes huge pages for large ones.
#include "base/reply.h"

#include <sys/mman.h>

#include <new>

namespace vantrel {
namespace {
constexpr std::size_t kHugeFrom = 4u << 20;
}

void* allocate_body(std::size_t bytes) {
  if (bytes < kHugeFrom) return ::operator new(bytes);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint; without huge pages the buffer works the same
  return p;
}

void free_body(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes < kHugeFrom)
    ::operator delete(p);
  else
    munmap(p, bytes);
}

}  // namespace vantrel
