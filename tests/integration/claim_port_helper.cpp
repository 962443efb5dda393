// rheo_claim_helper: the other process of the port-race test. A host of the shared library that
// waits for a start byte on standard input, calls RHEOConnect(PORT, TIMEOUT_MS), prints
// "claimed" or "refused" on a line of its own, keeps whatever it holds until standard input
// ends, then calls RHEOFree. The device and lock directories come from the environment.
#include <rheo/rheo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rheo_claim_helper PORT TIMEOUT_MS\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const unsigned int timeoutMs = static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10));
  char start;
  if (read(STDIN_FILENO, &start, 1) != 1) return 2;
  const bool claimed = RHEOConnect(port, timeoutMs);
  std::printf("%s\n", claimed ? "claimed" : "refused");
  std::fflush(stdout);
  char rest[64];
  while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
  }
  RHEOFree();
  return 0;
}
