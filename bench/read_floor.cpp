// The read floor: reads a recording in 1 MiB blocks and sums two 32-bit
// fields of every 32-byte record. Nothing can scan a file faster than this.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor FILE\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> block(1 << 20);
  std::uint64_t sum = 0;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got <= 0) break;
    for (ssize_t at = 0; at + 32 <= got; at += 32) {
      std::uint32_t dwell = 0;
      std::uint32_t mill = 0;
      std::memcpy(&dwell, block.data() + at + 24, 4);
      std::memcpy(&mill, block.data() + at + 28, 4);
      sum += dwell + mill;
    }
  }
  ::close(fd);
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
