// Times read() of a whole file into one 256 KiB block at several offsets within a page.
//
//   vx_bench_readblock FILE
//
// The image reader's and writer's blocks come from new char[256 KiB]; glibc serves a request that
// large with its own mapping and hands out the address 16 bytes past the mapping's start. This
// shows what that offset costs the kernel's copy into the block, beside a page-aligned block and
// other offsets, each the median of 5 whole passes over the file (in the page cache).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kPage = 4096;

double passMs(const char* name, char* block) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  while (::read(fd, block, kBlock) > 0) {
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vx_bench_readblock FILE\n");
    return 2;
  }
  char* probe = new char[kBlock];
  std::printf("new char[256 KiB] starts %zu bytes into a page\n",
              static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(probe) % kPage));
  delete[] probe;
  void* mapped = ::mmap(nullptr, kBlock + 2 * kPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return 1;
  char* base = static_cast<char*>(mapped);
  passMs(argv[1], base);  // the file into the page cache, the block's pages made
  for (const std::size_t offset :
       {std::size_t{0}, std::size_t{16}, std::size_t{64}, std::size_t{672}, std::size_t{2048}}) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) runs.push_back(passMs(argv[1], base + offset));
    std::sort(runs.begin(), runs.end());
    std::printf("block %4zu bytes into a page: median %.1f ms per pass (min %.1f, max %.1f)\n",
                offset, runs[2], runs.front(), runs.back());
  }
  return 0;
}
