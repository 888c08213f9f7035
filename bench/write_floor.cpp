// The write floor: writes N lines of dump size, one write per line, to a
// file, as the dump must (each line complete once written).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_floor LINES FILE\n");
    return 2;
  }
  const long long lines = std::atoll(argv[1]);
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  static const char kLine[] = "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.\n";
  for (long long i = 0; i < lines; ++i) {
    if (::write(fd, kLine, sizeof kLine - 1) < 0) return 1;
  }
  ::close(fd);
  return 0;
}
