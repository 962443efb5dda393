// The plan file of `rheo run` read on its own: what a plan's keys become, how a check judges an
// answer, and the digest that names the plan on its report.
#include <gtest/gtest.h>

#include <string>

#include "PlanResults.h"
#include "Sha256.h"
#ifdef RHEO_HAVE_TOML
#include "PlanFile.h"
#endif

namespace {

// SHA-256 pads each message with a 0x80 byte and an 8-byte length, so even the empty text takes
// one full block. "abc" fits in one block with its padding; the last text needs a second.
TEST(CliSha256, GivesTheStandardDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A title or answer with a control code (TOML writes it "\u0001") still gives well-formed XML.
TEST(CliPlanResults, JunitHoldsNoControlCodes) {
  RunResults results;
  results.plan.title = "bench\x01 <3>";
  PlanStep step;
  step.source = "cal:1:1";
  step.check.ask = "HR?";
  StepResult played;
  // The result is given the address of step, not a copy, so step has to stay alive until
  // RenderJunit has run.
  played.step = &step;
  // The literal is split because a hex escape takes in each hex digit that follows: "\x1b5" would
  // be a single escape, too large for a char.
  played.answer = "7\x1b" "5";
  played.Add("check", false, "'7\x1b" "5' (expected 75)");
  played.Decide();
  results.steps.push_back(played);
  const std::string xml = RenderJunit(results);
  // The newline is the one control code let through. Without the cast, bytes such as 0xEF would be
  // negative where char is signed, and would count as below 0x20.
  for (const char c : xml)
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << static_cast<int>(c);
  // EF BF BD is U+FFFD in UTF-8: a control code is replaced, not dropped, so a reader sees that
  // something stood there.
  EXPECT_NE(xml.find("name=\"bench\xEF\xBF\xBD &lt;3&gt;\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure message=\"check: &apos;7\xEF\xBF\xBD" "5&apos; (expected 75)\""),
            std::string::npos)
      << xml;
}

#ifdef RHEO_HAVE_TOML
TEST(CliPlanFile, ReadsStepsTimesNoiseAndChecks) {
  Plan plan;
  std::string error;
  ASSERT_TRUE(ReadPlan("title = \"T\"\ndut = \"D\"\n"
                       "[[step]]\nsource = \"builtin:MA1_001\"\nnoise = \"BL\"\nstart = \"0:01:05\"\n"
                       "seconds = 2.5\ncheck = { ask = \"HR?\", expect = 75, tolerance = 2 }\n"
                       "[[step]]\nsource = \"cal:1:1\"\nseconds = \"00:00:10\"\n"
                       "check = { ask = \"Alarm?\", expect = true }\n",
                       "p.toml", plan, error))
      << error;
  ASSERT_EQ(plan.steps.size(), 2u);
  EXPECT_EQ(plan.dut, "D");
  // Lines count from 1 and a step is known by its [[step]] line, here the third, after title and
  // dut.
  EXPECT_EQ(plan.steps[0].line, 3);
  // The noise key is joined to the source with '+', the form that a SOURCE argument takes too.
  EXPECT_EQ(plan.steps[0].source, "builtin:MA1_001+BL");
  EXPECT_EQ(plan.steps[0].start, 65);
  EXPECT_EQ(plan.steps[0].seconds, 2.5);
  EXPECT_TRUE(plan.steps[0].check.numeric);
  EXPECT_EQ(ExpectedText(plan.steps[0].check), "75 \u00b1 2");
  // The key takes a number of seconds, as in the first step, or a time text: "00:00:10" gives 10.
  EXPECT_EQ(plan.steps[1].seconds, 10);
  EXPECT_EQ(ExpectedText(plan.steps[1].check), "yes");
}

TEST(CliPlanFile, ChecksJudgeAnswersWithinTheirTolerance) {
  // Both ends of the tolerance pass: 75 ± 2 takes 73 and 77 but not 77.5. Text is compared without
  // regard to case, and the evidence is written for a pass as well as for a failure.
  PlanCheck number;
  number.ask = "HR?";
  number.numeric = true;
  number.expect = 75;
  number.tolerance = 2;
  PlanCheck text;
  text.ask = "Alarm?";
  text.expectText = "yes";
  const struct {
    const PlanCheck* check;
    const char* answer;
    bool pass;
    const char* evidence;
  } cases[] = {
      {&number, "77", true, "'77' (expected 75 \u00b1 2)"},
      {&number, "73", true, "'73' (expected 75 \u00b1 2)"},
      {&number, "77.5", false, "'77.5' (expected 75 \u00b1 2)"},
      {&number, "seventy", false, "'seventy' (expected 75 \u00b1 2), not a number"},
      {&text, "YES", true, "'YES' (expected yes)"},
      {&text, "no", false, "'no' (expected yes)"},
  };
  for (const auto& c : cases) {
    std::string evidence;
    EXPECT_EQ(CheckPasses(*c.check, c.answer, evidence), c.pass) << c.answer;
    EXPECT_EQ(evidence, c.evidence);
  }
}
#endif

}  // namespace
