// Whole-process figures of the `rheo` tools, each run as a user runs it:
//  - a PDF and a CSV of an hour of twelve leads at 1000 samples/s (`rheo preview`): time, peak
//    resident memory and file size, one run each;
//  - `rheo sigamp`, `ann` and `nst` against the field's own sigamp, rdann and nst on a record of
//    30 minutes: wall time of the whole process, the two in turn, medians of REPEATS pairs.
// The hour is the PTB record s0010_re's twelve leads repeated, the half hour MIT-BIH 100s
// repeated with a normal beat every 0.8 s; both are written to a temporary folder, removed after.
// Prints one line per figure for bench/table.sh; asserts nothing.
//
//   bench_tools BIN_DIR [REPEATS]
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kData = RHEO_DATA_DIR;
const std::string kPeers = RHEO_PEERS_DIR;
constexpr long kHourFrames = 3600L * 1000;
constexpr int kHalfCopies = 30;  // of the one-minute 100s
constexpr int kBeatSamples = 288;

struct Run {
  double seconds = -1;  // wall time; -1 when it did not exit 0
  double peakMb = 0;    // its resident set's peak
};

// Runs program with args in folder, its output thrown away, with env added to ours.
Run RunProcess(const std::vector<std::string>& command, const fs::path& folder,
               const std::vector<std::string>& env = {}) {
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(127);
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = seconds;
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024;
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int16_t Checksum(int64_t sum) { return static_cast<int16_t>(static_cast<uint16_t>(sum & 0xFFFF)); }

// An hour of s0010_re's twelve leads (format 16, the first file of the record) with its gains.
bool WriteHour(const fs::path& folder) {
  const std::string frames = ReadAll(kData + "/s0010_re.dat");
  std::ifstream source(kData + "/s0010_re.hea");
  std::string line;
  std::getline(source, line);
  constexpr size_t kFrameBytes = 24;
  if (frames.size() < kFrameBytes) return false;
  const size_t count = frames.size() / kFrameBytes;
  std::ofstream data(folder / "hour.dat", std::ios::binary);
  int64_t sums[12] = {};
  for (long f = 0; f < kHourFrames; ++f) {
    const char* frame = frames.data() + (static_cast<size_t>(f) % count) * kFrameBytes;
    for (int s = 0; s < 12; ++s)
      sums[s] += static_cast<int16_t>(static_cast<uint8_t>(frame[2 * s]) |
                                      static_cast<uint8_t>(frame[2 * s + 1]) << 8);
    data.write(frame, kFrameBytes);
  }
  std::ofstream header(folder / "hour.hea");
  header << "hour 12 1000 " << kHourFrames << '\n';
  for (int s = 0; s < 12 && std::getline(source, line); ++s) {
    std::istringstream fields(line);
    std::string file, format, gain, resolution, zero, initial, checksum, block, label;
    fields >> file >> format >> gain >> resolution >> zero >> initial >> checksum >> block >> label;
    header << "hour.dat " << format << ' ' << gain << ' ' << resolution << ' ' << zero << ' '
           << initial << ' ' << Checksum(sums[s]) << " 0 " << label << '\n';
  }
  return static_cast<bool>(data) && static_cast<bool>(header.flush());
}

// Half an hour of 100s (format 212, two signals at 360/s) and a normal beat every 0.8 s.
bool WriteHalf(const fs::path& folder) {
  const std::string minute = ReadAll(kData + "/100s.dat");
  if (minute.size() < 3) return false;
  int64_t sums[2] = {};
  auto sample = [](int value) { return value > 2047 ? value - 4096 : value; };
  for (size_t at = 0; at + 2 < minute.size(); at += 3) {
    const int b0 = static_cast<uint8_t>(minute[at]), b1 = static_cast<uint8_t>(minute[at + 1]),
              b2 = static_cast<uint8_t>(minute[at + 2]);
    sums[0] += sample(b0 | (b1 & 0x0F) << 8);
    sums[1] += sample(b2 | (b1 & 0xF0) << 4);
  }
  std::ofstream data(folder / "half.dat", std::ios::binary);
  for (int n = 0; n < kHalfCopies; ++n) data << minute;
  const long frames = static_cast<long>(minute.size() / 3) * kHalfCopies;
  std::ofstream header(folder / "half.hea");
  header << "half 2 360 " << frames << '\n'
         << "half.dat 212 200 11 1024 995 " << Checksum(sums[0] * kHalfCopies) << " 0 MLII\n"
         << "half.dat 212 200 11 1024 1011 " << Checksum(sums[1] * kHalfCopies) << " 0 V5\n";
  // MIT annotation words: type (1, normal) in the top six bits, the time since the last below.
  std::ofstream atr(folder / "half.atr", std::ios::binary);
  for (long t = kBeatSamples; t < frames; t += kBeatSamples) {
    const uint16_t word = static_cast<uint16_t>(1 << 10 | kBeatSamples);
    atr.put(static_cast<char>(word & 0xFF)).put(static_cast<char>(word >> 8));
  }
  atr.put(0).put(0);
  return static_cast<bool>(data) && static_cast<bool>(header.flush()) &&
         static_cast<bool>(atr.flush());
}

// The peers' library folder holds its links as small text files naming their targets: a folder
// of real links lets their programs load it.
std::string PeerLibraryLinks(const fs::path& folder) {
  const fs::path links = folder / "peer-lib";
  fs::create_directory(links);
  for (const auto& entry : fs::directory_iterator(kPeers + "/wfdb/lib")) {
    std::error_code failure;
    if (entry.file_size(failure) < 64) {
      fs::create_symlink(entry.path().parent_path() / ReadAll(entry.path()),
                         links / entry.path().filename(), failure);
    } else {
      fs::create_symlink(entry.path(), links / entry.path().filename(), failure);
    }
  }
  return links;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_tools BIN_DIR [REPEATS]\n");
    return 2;
  }
  const std::string rheo = fs::absolute(fs::path(argv[1]) / "rheo");
  const int repeats = std::max(1, argc > 2 ? atoi(argv[2]) : 5);
  if (!fs::exists(kData + "/s0010_re.dat") || !fs::exists(kData + "/100s.dat")) {
    printf("no recordings in %s: nothing measured\n", kData.c_str());
    return 0;
  }
  char pattern[] = "/tmp/rheo-bench-tools-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  if (!WriteHour(work) || !WriteHalf(work)) {
    printf("the records could not be written in %s\n", work.c_str());
    fs::remove_all(work);
    return 1;
  }

  for (const char* kind : {"pdf", "csv"}) {
    const std::string out = (work / (std::string("hour.") + kind)).string();
    const Run run = RunProcess({rheo, "preview", "hour.hea", "--seconds", "3600",
                                std::string("--") + kind, out}, work);
    std::error_code failure;
    const double fileMb = static_cast<double>(fs::file_size(out, failure)) / 1e6;
    printf("%s of 1 h: %.3f s, %.1f MB resident, %.1f MB file\n", kind, run.seconds, run.peakMb,
           failure ? 0.0 : fileMb);
    fs::remove(out, failure);
  }
  printf("record samples of 1 h: %.1f MB\n", 12.0 * 2 * kHourFrames / (1024 * 1024));

  if (!fs::exists(kPeers + "/wfdb/bin/sigamp")) {
    printf("no peers in %s: start-up not compared\n", kPeers.c_str());
    fs::remove_all(work);
    return 0;
  }
  // The field's nst runs its sigamp by name.
  const char* path = getenv("PATH");
  const std::vector<std::string> env = {"WFDB=" + work.string(),
                                        "PATH=" + kPeers + "/wfdb/bin:" + (path ? path : "/usr/bin:/bin"),
                                        "WFDBCAL=" + kPeers + "/wfdb/database/wfdbcal",
                                        "LD_LIBRARY_PATH=" + PeerLibraryLinks(work)};
  const std::string peer = kPeers + "/wfdb/bin/";
  struct Pair {
    const char* name;
    std::vector<std::string> ours, theirs;
  };
  const std::vector<Pair> pairs = {
      {"sigamp", {rheo, "sigamp", "half"}, {peer + "sigamp", "-r", "half", "-a", "atr"}},
      {"ann", {rheo, "ann", "half"}, {peer + "rdann", "-r", "half", "-a", "atr"}},
      {"nst", {rheo, "nst", "half", "half", "mixed", "--snr", "6"},
       {peer + "nst", "-i", "half", "half", "-o", "peermix", "-s", "6"}},
  };
  // Many more runs than the long figures: each takes milliseconds.
  const int runs = 4 * repeats + 1;
  for (const Pair& pair : pairs) {
    std::vector<double> ours, theirs;
    RunProcess(pair.ours, work, env);  // warm-up
    RunProcess(pair.theirs, work, env);
    for (int n = 0; n < runs; ++n) {
      const Run a = RunProcess(pair.ours, work, env), b = RunProcess(pair.theirs, work, env);
      if (a.seconds >= 0) ours.push_back(a.seconds * 1e3);
      if (b.seconds >= 0) theirs.push_back(b.seconds * 1e3);
    }
    printf("start-up %s: %.3f ms, peer %.3f ms\n", pair.name, Median(ours), Median(theirs));
  }
  fs::remove_all(work);
  return 0;
}
