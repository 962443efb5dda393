// Running the peer tools: a child process per call, its output and standard error in files.
#include "Peers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "RecordFiles.h"
#include "Recordings.h"
#include "TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kPeers = RHEO_PEERS_DIR;
const char kPython[] = "/usr/bin/python3";

// The package's library folder holds its links as small text files naming their targets when
// it was copied without links; the programs then cannot load the library. A folder of real
// links, searched first, mends that without touching the shared copy.
const std::string& LibraryFolder() {
  static TempDir links("rheo-peer-lib");
  static const std::string folder = [] {
    const std::string lib = kPeers + "/wfdb/lib";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(lib, error)) {
      const std::string text = FileBytes(entry.path());
      if (text.size() >= 4 && text.compare(0, 4, "\x7f" "ELF") == 0) continue;
      if (text.empty() || text.size() > 255 || text.find('/') != std::string::npos) continue;
      fs::create_symlink(lib + "/" + text, links.File(entry.path().filename()), error);
    }
    return links.Path();
  }();
  return folder;
}

PeerRun Run(const std::string& program, const std::vector<std::string>& args,
            const std::string& folder) {
  PeerRun run;
  TempDir outputs("rheo-peer-run");
  const std::string out = outputs.File("out"), err = outputs.File("err");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("WFDB=", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0 ||
        entry.rfind("PYTHONPATH=", 0) == 0 || entry.rfind("LD_PRELOAD=", 0) == 0 ||
        entry.rfind("ASAN_OPTIONS=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  // The field's tools find no record in a folder named with "..".
  env.push_back("WFDB=" + std::filesystem::weakly_canonical(folder).string());
  env.push_back("WFDBCAL=" + kPeers + "/wfdb/database/wfdbcal");
  env.push_back("LD_LIBRARY_PATH=" + LibraryFolder());
  env.push_back("PYTHONPATH=" + kPeers + "/wfdb-python");
  env.push_back("PYTHONDONTWRITEBYTECODE=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = program + ": " + std::strerror(spawned);
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = FileBytes(out);
  run.err = FileBytes(err);
  return run;
}

// Rows of numbers separated by blanks or commas; "-" (rdsamp's invalid sample) and "nan" are
// NaN. skipColumns leading columns are dropped (rdsamp's sample number).
std::vector<std::vector<double>> Rows(const std::string& text, size_t skipColumns) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    for (char& c : line)
      if (c == ',' || c == '\t') c = ' ';
    std::istringstream fields(line);
    std::vector<double> row;
    size_t column = 0;
    for (std::string field; fields >> field; ++column) {
      if (column < skipColumns) continue;
      row.push_back(field == "-" ? NAN : std::strtod(field.c_str(), nullptr));
    }
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Reads a record with the Python reader and prints its rows: p_signal, or e_p_signal with each
// sample of a slower signal repeated as rdsamp -H repeats it.
const char kPythonReader[] = R"(
import sys
import numpy as np
import wfdb
path, every = sys.argv[1], sys.argv[2] == "1"
channels = [int(c) for c in sys.argv[3].split(",") if c]
r = wfdb.rdrecord(path, smooth_frames=not every, channels=channels or None)
if every:
    top = max(r.samps_per_frame)
    rows = np.column_stack([np.repeat(e, top // s) for s, e in zip(r.samps_per_frame, r.e_p_signal)])
else:
    rows = r.p_signal
for row in rows:
    print(" ".join(repr(float(v)) for v in row))
)";

const char kPythonHeader[] = R"(
import sys
import wfdb
h = wfdb.rdheader(sys.argv[1])
print(f"fs={h.fs!r}\nsig_len={h.sig_len!r}\nbase_time={h.base_time!r}\nbase_date={h.base_date!r}")
for i in range(h.n_sig):
    for field in ("file_name", "fmt", "samps_per_frame", "adc_gain", "baseline", "units",
                  "adc_res", "adc_zero", "init_value", "checksum", "sig_name"):
        print(f"{i}.{field}={getattr(h, field)[i]!r}")
for c in h.comments or []:
    print(f"comment={c!r}")
)";

}  // namespace

bool HavePeers() {
#if defined(__x86_64__)
  return HaveRecording(kPeers + "/wfdb/bin/rdsamp");
#else
  return false;  // the peers are built for x86-64 only
#endif
}

PeerRun RunWfdbTool(const std::vector<std::string>& args, const std::string& folder) {
  if (args.empty()) return PeerRun{};
  return Run(kPeers + "/wfdb/bin/" + args[0], std::vector<std::string>(args.begin() + 1, args.end()),
             folder);
}

PeerReading RdsampPhysical(const std::string& folder, const std::string& record, bool everySample) {
  std::vector<std::string> args{"rdsamp", "-r", record, "-c", "-P"};
  if (everySample) args.push_back("-H");
  const PeerRun run = RunWfdbTool(args, folder);
  PeerReading reading;
  reading.ran = run.status == 0;
  reading.err = run.err;
  reading.rows = Rows(run.out, 1);
  return reading;
}

PeerReading PythonPhysical(const std::string& folder, const std::string& record, bool everySample,
                           const std::vector<int>& channels) {
  std::string list;
  for (int channel : channels) list += std::to_string(channel) + ",";
  const PeerRun run = Run(
      kPython, {"-c", kPythonReader, folder + "/" + record, everySample ? "1" : "0", list}, folder);
  PeerReading reading;
  reading.ran = run.status == 0;
  reading.err = run.err;
  reading.rows = Rows(run.out, 0);
  return reading;
}

PeerRun PythonHeader(const std::string& folder, const std::string& record) {
  return Run(kPython, {"-c", kPythonHeader, folder + "/" + record}, folder);
}
