// For the app tests: holds every open of the given files by other processes until its standard
// input closes or SECONDS have passed, as an on-access scanner or a stalled mount holds them.
// Writes "held" on standard output once it holds them; exits with 2 and the reason when the
// system does not allow it (fanotify's permission events need CAP_SYS_ADMIN). The time limit
// turns a caller that waits for the open into a failing test rather than a hanging one.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int unavailable(const char* what) {
  std::printf("unavailable: %s: %s\n", what, std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: %s SECONDS FILE...\n", argv[0]);
    return 64;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
  if (fan < 0) return unavailable("fanotify_init");
  for (int i = 2; i < argc; ++i)
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, argv[i]) != 0) return unavailable(argv[i]);
  std::printf("held\n");
  std::fflush(stdout);

  std::vector<int> waiting;  // the events' descriptors, each an open still held
  pollfd fds[2] = {{fan, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = ::read(fan, buf, sizeof buf);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t rest = n; rest > 0 && FAN_EVENT_OK(event, rest); event = FAN_EVENT_NEXT(event, rest))
        if (event->fd >= 0) waiting.push_back(event->fd);
    }
    if (fds[1].revents) {
      char c;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
    }
  }
  for (const int fd : waiting) {
    const fanotify_response allow{fd, FAN_ALLOW};
    if (::write(fan, &allow, sizeof allow) < 0) std::perror("fanotify answer");
    ::close(fd);
  }
  return 0;
}
