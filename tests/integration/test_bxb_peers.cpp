// `rheo bxb` and `rheo sumstats` against the field's own tools as the oracles: the same record, the same
// reference and test annotation files (perturbed copies of 100s.atr and the field's own QRS
// detectors' output, written by the test), and every report byte for byte the same. Also the
// annotation writer (read back by the field's reader) and the refusals of bad input.
#include <gtest/gtest.h>
#include <rheo/error.h>
#include <rheo/wfdb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Peers.h"
#include "Recordings.h"
#include "TempDir.h"

namespace {

const std::string kData = RHEO_DATA_DIR;

struct Output {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder holding a copy of 100s, where the peers and `rheo` both run.
class BxbPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    RHEO_SKIP_WITHOUT_RECORDING(kData + "/100s.atr");
    RHEO_SKIP_WITHOUT_PEERS();
    for (const char* ending : {".hea", ".dat", ".atr"})
      std::filesystem::copy_file(kData + "/100s" + ending, m_dir.File(std::string("100s") + ending));
    const std::string headerPath = m_dir.File("100s.hea");
    std::vector<char> header(headerPath.begin(), headerPath.end());
    header.push_back('\0');
    m_header = WFDBReadHeader(header.data());
    ASSERT_NE(m_header, nullptr);
    m_reference = Read("atr");
    ASSERT_GT(m_reference.size(), 70u);
  }
  void TearDown() override { WFDBFreeHeader(m_header); }

  std::vector<WFDB_ANNOTATION> Read(const std::string& annotator) {
    std::vector<WFDB_ANNOTATION> list;
    if (!WFDBLoadAnnotation(m_dir.File("100s." + annotator).c_str(), m_header)) return list;
    for (WFDB_ANNOTATION a{}; WFDBNextAnnotation(m_header, &a);) list.push_back(a);
    return list;
  }

  void Write(const std::string& annotator, std::vector<WFDB_ANNOTATION> list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const WFDB_ANNOTATION& a, const WFDB_ANNOTATION& b) { return a.Time < b.Time; });
    ASSERT_TRUE(WFDBWriteAnnotations(m_dir.File("100s." + annotator).c_str(), list.data(),
                                     static_cast<int>(list.size())))
        << RHEOGetLastError();
  }

  Output Run(const std::string& command) {
    const std::string err = m_dir.File("stderr.txt");
    const std::string line = "cd '" + m_dir.Path() + "' && WFDB=. " + command + " 2>'" + err + "'";
    Output output;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.out.append(buffer, n);
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.err = Slurp(err);
    return output;
  }
  // A peer program and its arguments, split at blanks, run in the folder.
  Output Peer(const std::string& arguments) {
    std::istringstream words(arguments);
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    const PeerRun run = RunWfdbTool(args, m_dir.Path());
    return {run.status, run.out, run.err};
  }
  Output Rheo(const std::string& arguments) {
    return Run(std::string("'") + RHEO_CLI_BIN + "' " + arguments);
  }

  TempDir m_dir{"rheo-bxb"};
  WFDB_HEADER* m_header = nullptr;
  std::vector<WFDB_ANNOTATION> m_reference;
};

WFDB_ANNOTATION Mark(unsigned time, unsigned char type, unsigned short subtype = 0) {
  WFDB_ANNOTATION a{};
  a.Time = time;
  a.Type = type;
  a.SubType = subtype;
  return a;
}

bool IsBeat(const WFDB_ANNOTATION& a) { return a.Type == 1 || a.Type == 8; }  // N, A in 100s

constexpr unsigned char kN = 1, kV = 5, kF = 6, kA = 8, kQ = 13, kNoise = 14;
constexpr unsigned short kShutdown = 0x30;

using Perturbation = std::function<std::vector<WFDB_ANNOTATION>(std::vector<WFDB_ANNOTATION>)>;

// Every k-th beat from the first, changed by change (which may drop it by returning false).
Perturbation EveryBeat(int k, std::function<bool(WFDB_ANNOTATION&)> change) {
  return [k, change](std::vector<WFDB_ANNOTATION> in) {
    std::vector<WFDB_ANNOTATION> out;
    int beat = 0;
    for (WFDB_ANNOTATION a : in) {
      if (IsBeat(a) && beat++ % k == 0 && !change(a)) continue;
      out.push_back(a);
    }
    return out;
  };
}

// Beats from..to removed and the interval marked the European way (shutdown, resume) or the AHA
// way (one shutdown mark in the middle).
Perturbation ShutDown(unsigned from, unsigned to, bool resumed) {
  return [=](std::vector<WFDB_ANNOTATION> in) {
    std::vector<WFDB_ANNOTATION> out;
    for (const WFDB_ANNOTATION& a : in)
      if (a.Time < from || a.Time > to) out.push_back(a);
    if (resumed) {
      out.push_back(Mark(from, kNoise, kShutdown));
      out.push_back(Mark(to, kNoise, 0));
    } else {
      out.push_back(Mark((from + to) / 2, kNoise, kShutdown));
    }
    return out;
  };
}

// A lone shutdown mark whose interval begins just before a missed reference beat: the test beat
// ahead of it lies 50 samples before that beat, nearer than the default window (54) and farther
// than 0.1 s (36), the margin the interval keeps from its neighbours.
Perturbation LoneMarkNearABeat(unsigned from, unsigned to) {
  return [=](std::vector<WFDB_ANNOTATION> in) {
    std::vector<WFDB_ANNOTATION> out;
    unsigned firstGone = 0;
    for (const WFDB_ANNOTATION& a : in) {
      if (a.Time < from || a.Time > to || !IsBeat(a)) out.push_back(a);
      else if (firstGone == 0) firstGone = a.Time;
    }
    out.push_back(Mark(firstGone - 50, kN));
    out.push_back(Mark((from + to) / 2, kNoise, kShutdown));
    return out;
  };
}

struct Case {
  const char* name;
  Perturbation perturb;  // of the reference; null: a peer detector's file named by detector
  const char* detector;
  const char* peerOptions;
  const char* rheoOptions;
};

TEST_F(BxbPeers, EveryReportEqualsThePeers) {
  const Case cases[] = {
      {"identical", [](auto in) { return in; }, nullptr, "-f 0", "--start 0"},
      {"missed", EveryBeat(5, [](WFDB_ANNOTATION&) { return false; }), nullptr, "-f 0",
       "--start 0"},
      {"extra",
       [](std::vector<WFDB_ANNOTATION> in) {
         std::vector<WFDB_ANNOTATION> out = in;
         for (size_t i = 1; i + 1 < in.size(); i += 6)
           out.push_back(Mark((in[i].Time + in[i + 1].Time) / 2, kN));
         return out;
       },
       nullptr, "-f 0", "--start 0"},
      {"shifted within the window", EveryBeat(1, [](WFDB_ANNOTATION& a) { a.Time += 30; return true; }),
       nullptr, "-f 0", "--start 0"},
      {"shifted past the window", EveryBeat(3, [](WFDB_ANNOTATION& a) { a.Time += 60; return true; }),
       nullptr, "-f 0", "--start 0"},
      {"relabelled V, S, F and Q",
       EveryBeat(2,
                 [](WFDB_ANNOTATION& a) {
                   static const unsigned char labels[] = {kV, kA, kF, kQ, kN, kV};
                   static int next = 0;
                   a.Type = labels[next++ % 6];
                   return true;
                 }),
       nullptr, "-f 0", "--start 0"},
      {"resumed shutdown", ShutDown(3000, 9000, true), nullptr, "-f 0", "--start 0"},
      {"lone shutdown mark", ShutDown(12000, 15000, false), nullptr, "-f 0", "--start 0"},
      {"lone shutdown mark near a beat", LoneMarkNearABeat(12000, 15000), nullptr, "-f 0 -w 0.1",
       "--start 0 --window 0.1"},
      {"test beat just before the start",
       EveryBeat(1, [](WFDB_ANNOTATION& a) { a.Time -= 30; return true; }), nullptr,
       "-f 0:10.66", "--start 10.66"},
      {"reference beat just past the end",
       EveryBeat(1, [](WFDB_ANNOTATION& a) { a.Time -= 30; return true; }), nullptr,
       "-f 0 -t 10.72", "--start 0 --end 10.72"},
      {"narrow window", EveryBeat(2, [](WFDB_ANNOTATION& a) { a.Time += 25; return true; }),
       nullptr, "-f 0 -w 0.05", "--start 0 --window 0.05"},
      {"start and end", EveryBeat(4, [](WFDB_ANNOTATION& a) { a.Time += 40; return true; }),
       nullptr, "-f 10 -t 40", "--start 10 --end 40"},
      {"sqrs", nullptr, "sqrs", "-f 0", "--start 0"},
      {"gqrs", nullptr, "gqrs", "-f 0", "--start 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string test = "tst";
    if (c.perturb) {
      Write(test, c.perturb(m_reference));
    } else {
      // sqrs writes RECORD.qrs; gqrs is told its annotator
      const bool gqrs = std::string(c.detector) == "gqrs";
      test = gqrs ? "gqrs" : "qrs";
      const std::string make = std::string(c.detector) + " -r 100s" + (gqrs ? " -o gqrs" : "");
      ASSERT_EQ(Peer(make).status, 0);
    }
    const std::string peer = "bxb -r 100s -a atr " + test + " " + c.peerOptions;
    const std::string ours = "bxb 100s --ref atr --test " + test + " " + c.rheoOptions;
    for (const auto& [peerFormat, ourFormat] :
         std::vector<std::pair<std::string, std::string>>{{"-s -", ""},
                                                          {"-S -", "--sveb"},
                                                          {"-c -", "--format condensed"},
                                                          {"-C -", "--format condensed --sveb"}}) {
      SCOPED_TRACE(peerFormat);
      const Output expected = Peer(peer + " " + peerFormat);
      ASSERT_EQ(expected.status, 0) << expected.err;
      const Output actual = Rheo(ours + " " + ourFormat);
      ASSERT_EQ(actual.status, 0) << actual.err;
      EXPECT_EQ(actual.out, expected.out);
    }
    // Line tables, twice into the same files: headings once, then a row per run.
    for (const auto& [peerFormat, ourFormat] :
         std::vector<std::pair<std::string, std::string>>{{"-l", ""}, {"-L", "--sveb"}}) {
      SCOPED_TRACE(peerFormat);
      for (const char* file : {"p1", "p2", "r1", "r2"}) std::filesystem::remove(m_dir.File(file));
      for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Peer(peer + " " + peerFormat + " p1 p2").status, 0);
        ASSERT_EQ(Rheo(ours + " --format line --out r1 --out-shutdown r2 " + ourFormat).status, 0);
      }
      EXPECT_EQ(Slurp(m_dir.File("r1")), Slurp(m_dir.File("p1")));
      EXPECT_EQ(Slurp(m_dir.File("r2")), Slurp(m_dir.File("p2")));
      // The tables of all cases, for the aggregate below.
      const std::string all = std::string(" all") + peerFormat.substr(1);
      ASSERT_EQ(Rheo(ours + " --format line --out" + all + "1 --out-shutdown" + all + "2 " +
                     ourFormat).status, 0);
    }
  }
  // Aggregates over the records (here: the cases) of all four tables.
  for (const char* table : {"alll1", "alll2", "allL1", "allL2"}) {
    SCOPED_TRACE(table);
    const Output expected = Peer(std::string("sumstats ") + table);
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_NE(expected.out.find("Summary of results from 15 records"), std::string::npos);
    EXPECT_EQ(Rheo(std::string("sumstats ") + table).out, expected.out);
  }
  const Output refused = Rheo("sumstats 100s.hea");
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("column headings"), std::string::npos) << refused.err;
}

// What the writer stores is what the field's reader lists: long gaps (a skip word), subtypes,
// channels, numbers and text.
TEST_F(BxbPeers, WrittenAnnotationsReadBackByThePeer) {
  std::vector<WFDB_ANNOTATION> list = {Mark(5, kN), Mark(5000, kV, 3), Mark(5001, kNoise, 48),
                                       Mark(200000, kA)};
  list[1].Channel = 1;
  list[2].Number = 7;
  std::snprintf(list[3].AuxText, sizeof list[3].AuxText, "%s", "(AFIB");
  Write("wr", list);
  const Output listed = Peer("rdann -r 100s -a wr");
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string line;
  for (const WFDB_ANNOTATION& a : list) {
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    std::string time, type, aux;
    long sample, subtype, channel, number;
    fields >> time >> sample >> type >> subtype >> channel >> number >> aux;
    EXPECT_EQ(sample, a.Time) << line;
    EXPECT_EQ(subtype, a.SubType) << line;
    EXPECT_EQ(channel, a.Channel) << line;
    EXPECT_EQ(number, a.Number) << line;
    EXPECT_EQ(aux, a.AuxText) << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_EQ(Read("wr").size(), list.size());

  // Out of order: refused with the reason, and no file is left.
  std::vector<WFDB_ANNOTATION> unsorted = {Mark(10, kN), Mark(9, kN)};
  EXPECT_FALSE(WFDBWriteAnnotations(m_dir.File("100s.bad").c_str(), unsorted.data(), 2));
  EXPECT_NE(std::string(RHEOGetLastError()).find("comes before"), std::string::npos)
      << RHEOGetLastError();
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("100s.bad")));
}

TEST_F(BxbPeers, BadInputIsRefusedWithItsReason) {
  Write("beats", m_reference);
  std::vector<WFDB_ANNOTATION> rhythm = {Mark(18, 28)};  // a rhythm annotation, no beat
  Write("nobeat", rhythm);
  std::vector<WFDB_ANNOTATION> longer = m_reference;
  longer.push_back(Mark(900000, kN));  // past the end of 100s: made for a longer record
  Write("other", longer);
  struct Refusal {
    const char* arguments;
    const char* reason;
  } refusals[] = {
      {"--test other --start 0", "belongs to another record"},
      {"--test nobeat --start 0", "holds no beat annotations"},
      {"--test beats --start 0 --window 0", "--window expects"},
      {"--test beats --start 0 --window -0.1", "--window expects"},
      {"--test beats", "at or past its end"},  // the default start, 5:00, is past 100s's minute
      {"--test missing --start 0", "100s.missing"},
      {"--test beats --start 0 --format wide", "--format expects"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.arguments);
    const Output output = Rheo(std::string("bxb 100s ") + r.arguments);
    EXPECT_NE(output.status, 0);
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find(r.reason), std::string::npos) << output.err;
  }
  // The peer agrees that the standard start is past this record's end.
  EXPECT_NE(Peer("bxb -r 100s -a atr beats").err.find("improper interval"), std::string::npos);
}

// From a run on the simulator to the comparison: play with --log, time-stamp the reference beats
// on a monitor clock that is off by a known offset and drift, let align find them, write the
// annotation file and compare. Every beat must land on its reference beat, as the peer agrees.
TEST_F(BxbPeers, BeatLogOfARunComesBackInTheRecordsSamples) {
  const std::string dir = m_dir.File("dev");
  std::filesystem::create_directory(dir);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/ready").c_str(), O_WRONLY | O_CREAT, 0600);
  const std::string devsimBin = RHEO_DEVSIM_BIN;
  std::vector<std::string> args = {devsimBin, "--dir", dir, "--port", "3"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t devsim = -1;
  ASSERT_EQ(posix_spawn(&devsim, devsimBin.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Stop {  // the simulator goes also when an assertion ends the test early
    pid_t pid;
    ~Stop() {
      if (pid > 0 && kill(pid, SIGTERM) == 0) waitpid(pid, nullptr, 0);
    }
  } stop{devsim};
  for (int i = 0; i < 200 && Slurp(dir + "/ready").find("ready") == std::string::npos; ++i)
    usleep(50000);
  const std::string env = "RHEO_DEV_DIR='" + dir + "' RHEO_LOCK_DIR='" + dir + "' RHEO_DAC_DIR='" +
                          dir + "' ";
  const Output played =
      Run(env + "'" + RHEO_CLI_BIN + "' play 100s --port 3 --seconds 12 --quiet --log run.json");
  kill(devsim, SIGTERM);
  waitpid(devsim, nullptr, 0);
  stop.pid = -1;
  ASSERT_EQ(played.status, 0) << played.err;
  const std::string log = Slurp(m_dir.File("run.json"));
  const size_t at = log.find("\"first_sample_unix\":");
  ASSERT_NE(at, std::string::npos) << log;
  const double first = std::atof(log.c_str() + at + 20);
  ASSERT_GT(first, 1e9) << log;

  constexpr double kOffset = 3.25, kDrift = 200;  // s, ppm: the monitor's clock
  std::string csv = "time,label\n";
  for (const WFDB_ANNOTATION& a : m_reference)
    if (IsBeat(a) && a.Time < 11 * 360) {
      char row[64];
      std::snprintf(row, sizeof row, "%.4f,%s\n", first + kOffset + a.Time / 360.0 * (1 + kDrift * 1e-6),
                    a.Type == kA ? "A" : "");
      csv += row;
    }
  std::ofstream(m_dir.File("dut.csv")) << csv;
  const Output aligned = Rheo("ann align --ref atr --from-csv dut.csv --log run.json");
  ASSERT_EQ(aligned.status, 0) << aligned.err;
  double offset = 0, drift = 0;
  ASSERT_EQ(std::sscanf(aligned.out.c_str(), "offset %lf s, drift %lf ppm", &offset, &drift), 2)
      << aligned.out;
  EXPECT_NEAR(offset, kOffset, 0.005) << aligned.out;

  char correction[96];
  std::snprintf(correction, sizeof correction, " --offset %.4f --drift %.1f", offset, drift);
  ASSERT_EQ(Rheo(std::string("ann write --from-csv dut.csv --log run.json -o 100s.dut") +
                 correction).status, 0);
  const Output ours = Rheo("bxb 100s --ref atr --test dut --start 0 --end 11");
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.out, Peer("bxb -r 100s -a atr dut -f 0 -t 11 -s -").out);
  EXPECT_NE(ours.out.find("QRS sensitivity: 100.00%"), std::string::npos) << ours.out;
  EXPECT_NE(ours.out.find("QRS positive predictivity: 100.00%"), std::string::npos) << ours.out;

  // The beat logs that cannot be placed are refused with the line that is wrong.
  for (const auto& [text, reason] : std::vector<std::pair<std::string, std::string>>{
           {"time,label\n5,N\n4,N\n", "line 3: the time 4 comes before"},
           {"time,label\nsoon,N\n", "line 2: 'soon' is neither seconds"},
           {"time,label\n5,X\n", "'X' is not a beat label"}}) {
    std::ofstream(m_dir.File("bad.csv")) << text;
    const Output refused = Rheo("ann write --from-csv bad.csv --log run.json -o 100s.bad");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find(reason), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("100s.bad")));
  }
}

}  // namespace
