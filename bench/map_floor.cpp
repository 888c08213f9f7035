// The mapping floor: maps a recording into memory and sums two 32-bit fields
// of every 32-byte record, as the read floor does, without the copy into a
// buffer. "populate" as a second argument has the kernel fault the whole
// file in at the map instead of page by page.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "populate") != 0)) {
    std::fprintf(stderr, "usage: map_floor FILE [populate]\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    ::close(fd);
    return 1;
  }
  if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "%s: not a regular file\n", argv[1]);
    ::close(fd);
    return 1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  std::uint64_t sum = 0;
  // An empty file cannot be mapped, and has nothing to sum.
  if (size > 0) {
    const int flags = MAP_PRIVATE | (argc == 3 ? MAP_POPULATE : 0);
    void* mapped = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    if (mapped == MAP_FAILED) {
      std::perror(argv[1]);
      ::close(fd);
      return 1;
    }
    ::madvise(mapped, size, MADV_SEQUENTIAL);
#ifdef MADV_HUGEPAGE
    ::madvise(mapped, size, MADV_HUGEPAGE);  // refused for most files; then nothing changes
#endif
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    for (std::size_t at = 0; at + 32 <= size; at += 32) {
      std::uint32_t dwell = 0;
      std::uint32_t mill = 0;
      std::memcpy(&dwell, bytes + at + 24, 4);
      std::memcpy(&mill, bytes + at + 28, 4);
      sum += dwell + mill;
    }
    ::munmap(mapped, size);
  }
  ::close(fd);
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
