// Driver of bench/media: 4 MiB partial replies fetched through the loopback listener, against
// pread of the same ranges, alternating, several rounds; prints the medians per chunk. Beside it,
// its floor: pread and the same bytes sent through a plain loopback socket, which any server on
// 127.0.0.1 pays.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "main_loop_thread.h"
#include "media/media.h"
#include "shell/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::kMediaChunkLimit;

// Takes the samples by value and sorts the copy, so the caller's order of rounds is kept; an even
// count averages the two middle values, e.g. {3, 1, 4, 2} sorts to 1 2 3 4 and gives (2 + 3) / 2 =
// 2.5. Callers pass one sample per round, and ROUNDS is at least 1, so the vector is never empty
// here.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Marked noreturn so it can end any check in a condition; every failure of the run exits with
// status 1.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "media-bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: vantrel_media_bench FILE ROUNDS CHUNKS");
  const std::string file = argv[1];
  // atoi yields 0 for text that is not a number, which the check below turns into the usage error.
  const int rounds = std::atoi(argv[2]), chunks = std::atoi(argv[3]);
  if (rounds < 1 || chunks < 1) fail("ROUNDS and CHUNKS must be at least 1");

  // One descriptor serves the listener's byte check, the peer pass and the floor pass alike.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) fail("cannot open " + file);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Each start must leave a whole chunk inside the file, and the modulus below must be at least
  // one chunk wide.
  if (size < 2 * kMediaChunkLimit) fail("the file must hold at least two chunks");

  // The same scattered chunk starts for both sides, as a seeking player would ask for them.
  std::vector<std::uint64_t> starts;
  // A fixed seed gives the same starts on every run, so runs stay comparable.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < chunks; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The remainder lies in [0, size - chunk - 1], so start + chunk - 1 is at most size - 2 and
    // every chunk lies wholly inside the file; a file of exactly two chunks gives starts from 0 to
    // one chunk less one.
    starts.push_back((seed >> 11) % (size - kMediaChunkLimit));
  }

  const std::string url = vantrel::testing::MainLoopThread::instance().run(
      [] { return vantrel::shell::gtk::start_loopback_mirror(vantrel::media_scheme_handler); });
  const auto base = vantrel::testing::BaseUrl::parse(url);
  if (!base) fail("no loopback listener");
  // The listener's base path followed by the file path escaped as one URL component.
  const std::string target = base->path + vantrel::testing::encode_component(file);
  // One connection, reused for every request of every pass.
  vantrel::testing::LoopbackClient client(base->port);
  if (!client.connected()) fail("cannot connect to the listener");

  // Shared by the peer pass, the byte check and the floor pass, so no pass pays for allocation.
  std::vector<std::uint8_t> buffer(kMediaChunkLimit);
  // pread may return fewer bytes than asked, so each chunk is read in a loop until whole; zero or
  // an error ends the run, as no chunk reaches the end of the file.
  auto peer_pass = [&] {
    const auto t0 = Clock::now();
    for (const std::uint64_t start : starts) {
      std::uint64_t got = 0;
      while (got < kMediaChunkLimit) {
        const ssize_t n = ::pread(fd, buffer.data() + got, kMediaChunkLimit - got, static_cast<off_t>(start + got));
        if (n <= 0) fail("pread failed");
        got += static_cast<std::uint64_t>(n);
      }
    }
    // Milliseconds per chunk: the pass's total time divided by the chunk count.
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / chunks;
  };
  vantrel::testing::ClientReply reply;  // reused, like the peer's buffer
  // With check set, each reply is also compared byte for byte against a fresh pread of the same
  // range, a cost kept out of the timed rounds.
  auto our_pass = [&](bool check) {
    const auto t0 = Clock::now();
    for (const std::uint64_t start : starts) {
      // HTTP ranges are inclusive at both ends, hence the minus one: a start of 100 asks for bytes
      // 100 through 100 + chunk - 1, exactly one chunk.
      const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + kMediaChunkLimit - 1);
      if (!client.send("GET", target, {{"Range", range}}) || !client.receive_into(reply) || reply.status != 206 ||
          reply.body.size() != kMediaChunkLimit)
        fail("bad reply from the listener");
      if (check) {
        if (::pread(fd, buffer.data(), kMediaChunkLimit, static_cast<off_t>(start)) !=
                static_cast<ssize_t>(kMediaChunkLimit) ||
            std::memcmp(buffer.data(), reply.body.data(), kMediaChunkLimit) != 0)
          fail("the listener sent other bytes than the file holds");
      }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / chunks;
  };

  // The floor: each chunk read, then sent through a connected loopback socket and received whole.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t where_len = sizeof where;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &where_len) != 0)
    fail("no loopback socket for the floor");
  const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connecting before accept works because the listen queue holds the connection until accept4
  // takes it.
  if (sender < 0 || ::connect(sender, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) fail("no connection");
  const int receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (receiver < 0) fail("no connection");
  // The receiving side reads chunk after chunk and says so after each, as a player's connection would.
  std::vector<std::uint8_t> received(kMediaChunkLimit);
  // After each whole chunk the reader writes one byte into this pipe; the floor pass waits for it,
  // so a chunk counts only once it has been received, not merely queued in the socket.
  int ack[2];
  if (::pipe2(ack, O_CLOEXEC) != 0) fail("no pipe");
  std::thread reader([&] {
    for (;;) {
      for (std::size_t got = 0; got < kMediaChunkLimit;) {
        const ssize_t n = ::recv(receiver, received.data() + got, kMediaChunkLimit - got, 0);
        // recv returns 0 once the sender is shut down after the rounds, which ends the thread.
        if (n <= 0) return;  // the end of the run
        got += static_cast<std::size_t>(n);
      }
      const char one = 1;
      if (::write(ack[1], &one, 1) != 1) return;
    }
  });
  auto floor_pass = [&] {
    const auto t0 = Clock::now();
    for (const std::uint64_t start : starts) {
      if (::pread(fd, buffer.data(), kMediaChunkLimit, static_cast<off_t>(start)) !=
          static_cast<ssize_t>(kMediaChunkLimit))
        fail("pread failed");
      // send may take part of the chunk, so it loops; MSG_NOSIGNAL turns a closed peer into an
      // error return instead of a signal.
      for (std::size_t sent = 0; sent < kMediaChunkLimit;) {
        const ssize_t n = ::send(sender, buffer.data() + sent, kMediaChunkLimit - sent, MSG_NOSIGNAL);
        if (n <= 0) fail("send failed");
        sent += static_cast<std::size_t>(n);
      }
      char one;
      // Blocks until the reader has the whole chunk.
      if (::read(ack[0], &one, 1) != 1) fail("the receiver stopped");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / chunks;
  };

  // Untimed; its reads bring the chosen ranges into the page cache for the timed passes.
  our_pass(true);  // warms the page cache and checks the bytes once
  peer_pass();
  floor_pass();
  std::vector<double> ours, peer, floor;
  for (int r = 0; r < rounds; ++r) {
    // Odd rounds run the three passes in reverse order, so no side always runs first or last.
    if (r % 2 == 0) {
      ours.push_back(our_pass(false));
      peer.push_back(peer_pass());
      floor.push_back(floor_pass());
    } else {
      floor.push_back(floor_pass());
      peer.push_back(peer_pass());
      ours.push_back(our_pass(false));
    }
  }
  ::close(fd);
  ::shutdown(sender, SHUT_RDWR);
  reader.join();
  for (const int f : {sender, receiver, listener, ack[0], ack[1]}) ::close(f);
  // Medians rather than means, so a single slow round does not move the result.
  const double o = median(ours), p = median(peer), f = median(floor);
  std::printf("rounds %d, %d chunks of 4 MiB each\n", rounds, chunks);
  // The target ratio is only printed; the program exits 0 whatever the ratios are.
  std::printf(
      "media-chunk: %.3f ms (peer pread %.3f ms, ratio %.2f, target ratio <= 2.5) (floor, pread and the same bytes "
      "through a loopback socket: %.3f ms, ratio to the peer %.2f)\n",
      o, p, o / p, f, f / p);
  return 0;
}
