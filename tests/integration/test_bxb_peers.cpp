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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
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

  void Write(const std::string& annotator, std::vector<WFDB_ANNOTATION> list,
             const std::string& record = "100s") {
    std::stable_sort(list.begin(), list.end(),
                     [](const WFDB_ANNOTATION& a, const WFDB_ANNOTATION& b) { return a.Time < b.Time; });
    ASSERT_TRUE(WFDBWriteAnnotations(m_dir.File(record + "." + annotator).c_str(), list.data(),
                                     static_cast<int>(list.size())))
        << RHEOGetLastError();
  }

  // Every report of the peer's `bxb -r record -a ref test peerOptions` and of `rheo bxb`: the
  // standard and condensed ones, with and without SVEB, both line tables written twice
  // (headings once), and the output annotation file.
  void ExpectSameReports(const std::string& record, const std::string& reference,
                         const std::string& test, const std::string& peerOptions,
                         const std::string& rheoOptions) {
    const std::string peer =
        "bxb -r " + record + " -a " + reference + " " + test + " " + peerOptions;
    const std::string ours =
        "bxb " + record + " --ref " + reference + " --test " + test + " " + rheoOptions;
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
    }
    // The output annotation files (the peer's -o writes RECORD.bxb), as the peer lists them.
    for (const auto& [peerFormat, ourFormat] :
         std::vector<std::pair<std::string, std::string>>{{"-s", ""}, {"-S", "--sveb"}}) {
      SCOPED_TRACE(peerFormat + " -o");
      ASSERT_EQ(Peer(peer + " -o " + peerFormat + " /dev/null").status, 0);
      ASSERT_EQ(Rheo(ours + " --output-ann notes --out /dev/null " + ourFormat).status, 0);
      const Output expected = Peer("rdann -r " + record + " -a bxb");
      ASSERT_EQ(expected.status, 0) << expected.err;
      EXPECT_EQ(Peer("rdann -r " + record + " -a notes").out, expected.out);
    }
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
    ExpectSameReports("100s", "atr", test, c.peerOptions, c.rheoOptions);
    // The tables of all cases, for the aggregate below.
    const std::string ours = "bxb 100s --ref atr --test " + test + " " + c.rheoOptions;
    ASSERT_EQ(Rheo(ours + " --format line --out alll1 --out-shutdown alll2").status, 0);
    ASSERT_EQ(Rheo(ours + " --format line --out allL1 --out-shutdown allL2 --sveb").status, 0);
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

// Annotations from a compact text: "100:900:100N" beats every 100 samples from 100 to 900,
// "3000V" one annotation, "3500~48" a noise annotation of subtype 48 (a shutdown), "-3000:5000"
// everything in that span removed. Annotations of one time keep the order given.
std::vector<WFDB_ANNOTATION> Marks(const std::string& text) {
  static const std::string kLabels = "NVAFQ~[]+!";
  static const unsigned char kCodes[] = {kN, kV, kA, kF, kQ, kNoise, 32, 33, 28, 31};
  std::vector<WFDB_ANNOTATION> marks;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    long from = 0, to = 0, step = 0;
    int used = 0;
    if (word[0] == '-') {
      EXPECT_EQ(std::sscanf(word.c_str(), "-%ld:%ld", &from, &to), 2) << word;
      marks.erase(std::remove_if(marks.begin(), marks.end(),
                                 [&](const WFDB_ANNOTATION& a) {
                                   return static_cast<long>(a.Time) >= from &&
                                          static_cast<long>(a.Time) <= to;
                                 }),
                  marks.end());
      continue;
    }
    if (std::sscanf(word.c_str(), "%ld:%ld:%ld%n", &from, &to, &step, &used) != 3) {
      EXPECT_EQ(std::sscanf(word.c_str(), "%ld%n", &from, &used), 1) << word;
      to = from;
      step = 1;
    }
    const size_t label = kLabels.find(word[used]);
    EXPECT_NE(label, std::string::npos) << word;
    const unsigned short subtype =
        static_cast<unsigned short>(std::atoi(word.c_str() + used + 1));
    for (long time = from; time <= to; time += step)
      marks.push_back(Mark(static_cast<unsigned>(time), kCodes[label], subtype));
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const WFDB_ANNOTATION& a, const WFDB_ANNOTATION& b) {
                     return a.Time < b.Time;
                   });
  return marks;
}

// One case for each way the comparison was once seen to differ from the peer's (most of them
// first found by random perturbations of 100s.atr), on a record of 1 sample per second: every
// time is a whole sample, the default window of 0.15 s is replaced by 5 samples, and a sample of
// shutdown shows in the seconds.
TEST_F(BxbPeers, EachDifferenceOnceFoundStaysMended) {
  std::ofstream(m_dir.File("one.hea")) << "one 1 1 100000\none.dat 16 200 16 0 0 0 0 I\n";
  const std::string beats = "100:9900:100N ";
  const std::string shift = " -7000:7000 7002N";  // one interval error, to show how many count
  struct Fixture {
    const char* name;
    std::string reference, test;
    const char* options;  // the peer's; ours are their long forms
  } fixtures[] = {
      // the comparison's end, given or at the last beat, is part of it
      {"a beat at the end sample", beats, beats + "-2900:2900 2902N", "-t 3000"},
      {"an interval whose test beat lies past the end", beats, beats + "-3000:3000", "-t 3000"},
      {"an interval whose reference beat lies past the end", beats + "-3000:3000", beats,
       "-t 3000"},
      {"-t 0 ends at the last beat, not at a later annotation", beats,
       "100:3000:100N 5000+ 6000~", "-t 0"},
      // test beats of one time
      {"of two test beats at one time the first matches", beats, beats + "3000V" + shift, ""},
      {"a reference beat repeated: no interval", beats + "3000V" + shift, beats, ""},
      // the start
      {"a test beat matching the beat before the start", beats, beats + "-1100:1100 1003N",
       "-f 1000"},
      {"an unmatched test beat before the start", beats + "-1000:1000",
       beats + "-1000:1100 997N", "-f 1000"},
      {"an unmatched test beat after the start, the next one nearer",
       beats + "-1000:1000", beats + "-1000:1000 1003N" + shift, "-f 1000"},
      {"an unmatched test beat after the start, the next one farther",
       beats + "-1000:1000", beats + "-1000:1100 1003N" + shift, "-f 1000"},
      {"two unmatched test beats after the start", beats + "-1000:1000",
       beats + "-1000:1000 1003N 1004N" + shift, "-f 1000"},
      {"an unmatched test beat at sample 0", beats, beats + "0N 3N", "-f 0"},
      // shutdown
      {"a beat at the resume is missed in shutdown", beats,
       beats + "-3000:5000 3000~48 5000~", ""},
      {"a shutdown open at the end covers the beat at the end", beats,
       "100:2900:100N 3500~48", "-t 5000"},
      {"lone shutdown marks in a row", beats, beats + "-3000:5000 3500~48 4500~48", ""},
      {"shutdown, shutdown, resume", beats, beats + "-3000:5000 3000~48 4000~48 5000~", ""},
      {"a lone mark after another annotation", beats,
       beats + "-3000:5000 3200+ 3500~48 3800+ 4500~48", ""},
      {"a lone mark last in the file after an interval", beats,
       "100:2900:100N 3200~48 3400~ 4500~48", ""},
      {"the reference's lone mark last in the file after an interval",
       "100:2900:100N 3500~48 4500~48", beats, ""},
      {"a shutdown after the end, read ahead", beats, beats + "-6000:7000 6000~48 7000~",
       "-t 5850"},
      {"a shutdown after the end, not read", beats, beats + "-6000:7000 6000~48 7000~",
       "-t 5750"},
      // ventricular flutter
      {"a reference episode", beats + "3000[ 5000]", beats + shift, ""},
      {"a reference episode, test beats shifted", beats + "3000[ 5000]",
       "102:9902:100N", ""},
      {"a reference episode begun before its beat", "3000[ " + beats + "5000]",
       beats + "-3000:5000", ""},
      {"test beats at a reference episode's edges", beats + "-2950:5050 3000[ 5000]",
       beats + "-2950:5050 2999N 3000N 5000N 5001N", ""},
      {"at an episode's end, the test beat nearest the next reference beat",
       beats + "-5100:5100 3000[ 5000] 5003N", beats + "-3000:5100 4999N 5002N", ""},
      {"the interval after a reference episode", beats + "3000[ 5000]",
       beats + "-4000:5100" + shift, ""},
      {"a test episode", beats, beats + "3000[ 5000]" + shift, ""},
      {"a test episode, reference beats missing", beats + "-4000:5100",
       beats + "3000[ 5000]" + shift, ""},
      {"an open reference episode", beats + "3000[", beats, "-t 6000"},
      {"a test episode within the reference's", beats + "3000[ 8000]",
       beats + "4000[ 5000]", ""},
      {"a reference episode outlasting the test's", beats + "4000[ 7000]",
       beats + "3000[ 5000]", ""},
      {"a test episode begun before the start", beats, beats + "-900:1500 800[ 1400]",
       "-f 1000"},
      {"a test episode ended before the start", beats, beats + "500[ 920]" + shift, "-f 1000"},
      {"a reference episode ended before the start", beats + "500[ 950]", beats + shift,
       "-f 1000"},
      {"a shutdown within a test episode", beats, beats + "3000[ 4000~48 4500~ 8000]", ""},
      {"a lone mark after a test episode", beats, beats + "-2950:6000 3000[ 5000] 5500~48", ""},
      {"-t 0 with a test episode at the end", beats, beats + "8000[ 9950]", "-t 0"},
      // no interval at all: the line table's placeholder
      {"no interval", "500N", "500N", ""},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    Write("ref", Marks(f.reference), "one");
    Write("tst", Marks(f.test), "one");
    std::string ours = std::string(" ") + f.options;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {" -f ", " --start "}, {" -t ", " --end "}})
      for (size_t at; (at = ours.find(from)) != std::string::npos;) ours.replace(at, 4, to);
    const std::string start = std::string(f.options).find("-f") == std::string::npos ? " -f 0" : "";
    ExpectSameReports("one", "ref", "tst", f.options + start + " -w 5",
                      ours + (start.empty() ? "" : " --start 0") + " --window 5");
  }
}

// Random perturbations of 100s.atr, of both files, from a fixed seed: missed, extra, shifted and
// relabelled beats, shutdowns of both kinds, flutter episodes, and random starts, ends and windows.
TEST_F(BxbPeers, RandomPerturbationsEqualThePeers) {
  std::mt19937 random(20270102);
  auto below = [&](unsigned n) { return static_cast<long>(random() % n); };
  auto chance = [&](double p) { return random() % 1000 < p * 1000; };
  const unsigned char labels[] = {kN, kN, kN, kV, kV, kA, kF, kQ, 12, 38, 10, 7, 11, 34, 2, 9};
  auto perturb = [&](std::vector<WFDB_ANNOTATION> in, double level) {
    std::vector<WFDB_ANNOTATION> out;
    for (WFDB_ANNOTATION a : in) {
      if (IsBeat(a)) {
        if (chance(level * 0.15)) continue;
        if (chance(level * 0.3))
          a.Time = static_cast<unsigned>(
              std::max(0L, static_cast<long>(a.Time) + below(161) - 80));
        if (chance(level * 0.3)) a.Type = labels[below(sizeof labels)];
      }
      out.push_back(a);
    }
    for (long k = below(static_cast<unsigned>(10 * level) + 1); k > 0; --k)
      out.push_back(Mark(static_cast<unsigned>(below(21600)), labels[below(sizeof labels)]));
    if (chance(level * 0.5)) {
      const unsigned from = static_cast<unsigned>(below(21000));
      const unsigned to = std::min(21599u, from + 50 + static_cast<unsigned>(below(4000)));
      if (chance(0.7))
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const WFDB_ANNOTATION& a) {
                                   return a.Time >= from && a.Time <= to;
                                 }),
                  out.end());
      if (chance(0.5)) {
        out.push_back(Mark(from, kNoise, kShutdown));
        if (chance(0.8)) out.push_back(Mark(to, kNoise, 0));
      } else {
        out.push_back(Mark((from + to) / 2, kNoise, kShutdown));
      }
    }
    if (chance(0.25)) {
      const unsigned onset = static_cast<unsigned>(below(20000));
      out.push_back(Mark(onset, 32));
      if (chance(0.9))
        out.push_back(Mark(std::min(21599u, onset + 100 + static_cast<unsigned>(below(5000))), 33));
    }
    return out;
  };
  for (int n = 0; n < 40; ++n) {
    const std::vector<WFDB_ANNOTATION> reference =
        chance(0.5) ? perturb(m_reference, 0.3) : m_reference;
    const double level = std::vector<double>{0.2, 0.5, 1.0}[below(3)];
    const std::vector<WFDB_ANNOTATION> test = perturb(chance(0.8) ? reference : m_reference, level);
    char peer[96], ours[128];
    const double start = chance(0.6) ? 0 : below(2000) / 100.0;
    std::snprintf(peer, sizeof peer, "-f %.2f", start);
    std::snprintf(ours, sizeof ours, "--start %.2f", start);
    if (chance(0.4)) {
      const double end =
          chance(0.4) ? 0 : start + 5 + below(static_cast<unsigned>(5500 - start * 100)) / 100.0;
      std::snprintf(peer + strlen(peer), sizeof peer - strlen(peer), " -t %.2f", end);
      std::snprintf(ours + strlen(ours), sizeof ours - strlen(ours), " --end %.2f", end);
    }
    if (chance(0.3)) {
      const double window = (30 + below(370)) / 1000.0;
      std::snprintf(peer + strlen(peer), sizeof peer - strlen(peer), " -w %.3f", window);
      std::snprintf(ours + strlen(ours), sizeof ours - strlen(ours), " --window %.3f", window);
    }
    SCOPED_TRACE("case " + std::to_string(n) + ": " + peer);
    Write("rnd", reference);
    Write("tst", test);
    ExpectSameReports("100s", "rnd", "tst", peer, ours);
  }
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
      {"--test beats", "past its end"},  // the default start, 5:00, is past 100s's minute
      {"--test beats --start 30 --end 20", "past its end"},
      {"--test missing --start 0", "100s.missing"},
      {"--test beats --start 0 --format wide", "--format expects"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.arguments);
    const Output output = Rheo(std::string("bxb 100s ") + r.arguments + " --out refused.txt");
    EXPECT_NE(output.status, 0);
    EXPECT_EQ(output.out, "");
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("refused.txt")));
    EXPECT_NE(output.err.find(r.reason), std::string::npos) << output.err;
  }
  // The peer agrees that the standard start is past this record's end.
  EXPECT_NE(Peer("bxb -r 100s -a atr beats").err.find("improper interval"), std::string::npos);
}

// From a run on the simulator to the comparison, as a monitor would be tested: play 100s with
// --log, let the field's QRS detector find the beats in the codes the simulator played (lead II,
// written as a record), time-stamp them on a monitor clock that is off by a known offset and
// drift, in seconds and as ISO-8601 times, let align find the clock, write the annotation file
// and compare. The table must be the one of the detector run on the original record.
TEST_F(BxbPeers, BeatLogOfARunComesBackInTheRecordsSamples) {
  const std::string dir = m_dir.File("dev");
  std::filesystem::create_directory(dir);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/ready").c_str(), O_WRONLY | O_CREAT, 0600);
  const std::string devsimBin = RHEO_DEVSIM_BIN;
  std::vector<std::string> args = {devsimBin, "--dir", dir, "--port", "3", "--capture",
                                   m_dir.File("capture.csv")};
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

  // The captured codes of output 1 (lead II, the record's MLII) as a record at the record's rate.
  std::istringstream capture(Slurp(m_dir.File("capture.csv")));
  std::vector<int16_t> codes;
  for (std::string row; std::getline(capture, row);) {
    int index, c0, c1;
    if (std::sscanf(row.c_str(), "%d,%d,%d", &index, &c0, &c1) == 3)
      codes.push_back(static_cast<int16_t>(c1 - 2048));
  }
  ASSERT_GT(codes.size(), 11u * 360) << "the capture holds less than was played";
  std::ofstream(m_dir.File("cap.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(codes.data()),
             static_cast<std::streamsize>(codes.size() * sizeof(int16_t)));
  std::ofstream(m_dir.File("cap.hea")) << "cap 1 360 " << codes.size() << "\ncap.dat 16 400 12 0 "
                                       << codes[0] << " 0 0 II\n";
  ASSERT_EQ(Peer("gqrs -r cap -o det").status, 0);
  ASSERT_EQ(Peer("gqrs -r 100s -o det").status, 0);
  const Output detected = Peer("rdann -r cap -a det");
  ASSERT_EQ(detected.status, 0) << detected.err;

  // Slot k of the capture played at first + k / 360 s; the monitor's clock runs off and fast.
  constexpr double kOffset = 3.25, kDrift = 200;  // s, ppm
  std::string seconds = "time,label\n", iso = "time\n";
  std::istringstream rows(detected.out);
  int beats = 0;
  for (std::string row; std::getline(rows, row);) {
    char time[32], type[8];
    long sample;
    if (std::sscanf(row.c_str(), "%31s %ld %7s", time, &sample, type) != 3 || sample >= 11 * 360)
      continue;
    const double dut = first + kOffset + sample / 360.0 * (1 + kDrift * 1e-6);
    char line[96];
    std::snprintf(line, sizeof line, "%.4f,\n", dut);
    seconds += line;
    // and as the wall-clock time of a monitor two hours east of UTC
    const double east = dut + 7200;
    const time_t whole = static_cast<time_t>(std::floor(east));
    tm parts{};
    gmtime_r(&whole, &parts);
    std::snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02d.%04ld+02:00\n",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, std::lround((east - std::floor(east)) * 1e4) % 10000);
    iso += line;
    ++beats;
  }
  ASSERT_GT(beats, 10) << detected.out;
  std::ofstream(m_dir.File("dut.csv")) << seconds;
  std::ofstream(m_dir.File("dut-iso.csv")) << iso;
  const Output aligned = Rheo("ann align --ref atr --from-csv dut.csv --log run.json");
  ASSERT_EQ(aligned.status, 0) << aligned.err;
  double offset = 0, drift = 0;
  ASSERT_EQ(std::sscanf(aligned.out.c_str(), "offset %lf s, drift %lf ppm", &offset, &drift), 2)
      << aligned.out;
  // Align fits the detector's beats to the reference's: it finds the clock's offset plus the
  // detector's own lag behind the reference beats, which its run on the original record shows.
  std::vector<long> lags;
  for (const WFDB_ANNOTATION& beat : Read("det"))
    for (const WFDB_ANNOTATION& a : m_reference)
      if (IsBeat(a) && std::labs(static_cast<long>(beat.Time) - static_cast<long>(a.Time)) <= 54)
        lags.push_back(static_cast<long>(beat.Time) - static_cast<long>(a.Time));
  ASSERT_GT(lags.size(), 10u);
  std::nth_element(lags.begin(), lags.begin() + lags.size() / 2, lags.end());
  const double lag = lags[lags.size() / 2] / 360.0;
  EXPECT_NEAR(offset, kOffset + lag, 0.005) << aligned.out << "detector lag " << lag << " s";

  char correction[96];
  std::snprintf(correction, sizeof correction, " --offset %.4f --drift %.1f", offset, drift);
  std::vector<std::string> written;
  for (const char* csv : {"dut.csv", "dut-iso.csv"}) {
    SCOPED_TRACE(csv);
    ASSERT_EQ(Rheo(std::string("ann write --from-csv ") + csv + " --log run.json -o 100s.dut" +
                   correction).status, 0);
    written.push_back(Slurp(m_dir.File("100s.dut")));
    // The table after its heading (which names the test annotator).
    auto table = [](const std::string& report) {
      const size_t body = report.find("Algorithm");
      return body == std::string::npos ? report : report.substr(body);
    };
    const Output ours = Rheo("bxb 100s --ref atr --test dut --start 0 --end 11");
    ASSERT_EQ(ours.status, 0) << ours.err;
    const Output original = Peer("bxb -r 100s -a atr det -f 0 -t 11 -s -");
    ASSERT_EQ(original.status, 0) << original.err;
    EXPECT_EQ(table(ours.out), table(original.out));
    EXPECT_EQ(ours.out, Peer("bxb -r 100s -a atr dut -f 0 -t 11 -s -").out);
    EXPECT_NE(ours.out.find("QRS sensitivity: 100.00%"), std::string::npos) << ours.out;
  }
  EXPECT_EQ(written[0], written[1]);  // the same beats, whichever way their times were given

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
