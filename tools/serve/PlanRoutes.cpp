// GET /api/plan, POST /api/plan/start, /api/plan/answer, /api/plan/stop, and the finished run's
// files.
#include "PlanRoutes.h"

#include <nlohmann/json.hpp>

#include "ApiJson.h"
#include "ShownText.h"

namespace {

using nlohmann::json;

// Serves a plan run over HTTP: the handlers check a request's shape, pass it to the one PanelPlan
// they share, and answer with JSON or a file. A malformed body is refused with 400 here, while a
// refusal by PanelPlan carries the status it chose. Start, answer and stop reply with the same
// JSON as the plain GET, so a client can redraw from any of these replies.
json EvidenceJson(const StepResult& step) {
  json evidence = json::array();
  for (const Evidence& fact : step.evidence)
    evidence.push_back({{"name", fact.name}, {"pass", fact.pass}, {"text", ShownText(fact.text)}});
  return evidence;
}

// Without results the answer holds only phase and file, so a client must not count on the other
// fields.
json PlanJson(const PlanView& view) {
  json answer = {{"phase", view.phase}, {"file", ShownName(view.file)}};
  if (view.results == nullptr) return answer;
  const RunResults& results = *view.results;
  json steps = json::array();
  for (size_t n = 0; n < results.steps.size(); ++n) {
    const StepResult& step = results.steps[n];
    const PlanCheck& check = step.step->check;
    // Stays null for a step that asks nothing, which tells the page there is no answer to collect.
    json asked = nullptr;
    if (check.Present())
      asked = {{"ask", ShownText(check.ask)}, {"expected", ShownText(ExpectedText(check))},
               {"numeric", check.numeric}};
    // A verdict once the run is over; before, whether the step has played.
    const bool over = view.phase == "done";
    // The first matching state wins: the verdict once over, then current, then played.
    // view.current counts from 0 and the JSON from 1, so index 2 is shown as step 3.
    steps.push_back({{"number", n + 1},
                     {"source", ShownText(step.step->source)},
                     {"name", ShownText(step.name)},
                     {"start", step.step->start},
                     {"seconds", step.seconds},
                     {"check", asked},
                     {"answer", ShownText(step.answer)},
                     {"state", over ? VerdictName(step.verdict)
                               : static_cast<int>(n) == view.current ? "current"
                               : step.started ? "played" : "waiting"},
                     {"evidence", EvidenceJson(step)}});
  }
  // Before the phase is "done", end is empty and passed is false, so a false passed means a
  // failure only together with that phase. A negative current goes out as null.
  answer.update({{"title", ShownText(results.plan.title)},
                 {"dut", ShownText(results.plan.dut)},
                 {"operator", ShownText(results.operatorName)},
                 {"started_at", results.startedAt},
                 {"current", view.current < 0 ? json(nullptr) : json(view.current + 1)},
                 {"step_elapsed", view.stepElapsed},
                 {"done_seconds", view.doneSeconds},
                 {"total_seconds", view.totalSeconds},
                 {"end", view.phase == "done" ? ShownText(results.end) : ""},
                 {"passed", view.phase == "done" && results.AllPassed()},
                 {"steps", steps}});
  return answer;
}

// The JSON is built inside the callback, so the view and its results pointer are not used after
// View returns.
json ViewJson(const PanelPlan& plan) {
  json answer;
  plan.View([&](const PlanView& view) { answer = PlanJson(view); });
  return answer;
}

}  // namespace

// The handlers keep a reference to plan, so it must outlive the server.
void InstallPlanRoutes(httplib::Server& server, PanelPlan& plan) {
  using httplib::Request;
  using httplib::Response;
  server.Get("/api/plan", [&plan](const Request&, Response& res) {
    Answer(res, 200, ViewJson(plan));
  });
  server.Post("/api/plan/start", [&plan](const Request& req, Response& res) {
    json request;
    std::string error;
    // The order matters: a key is looked up only after contains has found it, and the type tests
    // keep the later get and value calls from throwing.
    if (!ReadBody(req.body, request, "{\"file\": PLAN}", error) || !request.contains("file") ||
        !request["file"].is_string() ||
        (request.contains("operator") && !request["operator"].is_string()))
      return Refuse(res, 400, "the body must be {\"file\": PLAN, \"operator\": NAME} with PLAN "
                              "a plan's path in the records folder (operator when it asks).");
    // The page names a file by the sources list's form of its bytes.
    std::string file;
    if (!ReadShownName(request["file"].get<std::string>(), file))
      return Refuse(res, 400, "in the plan's name a backslash starts no \\xNN.");
    const std::string operatorName = request.value("operator", "");
    // Counts bytes, not characters: 100 pass, and a letter that takes two bytes in UTF-8 counts
    // twice.
    if (operatorName.size() > 100) return Refuse(res, 400, "the operator's name is too long.");
    Refusal refusal;
    if (!plan.Start(file, operatorName, refusal))
      return Refuse(res, refusal.status, refusal.message);
    Answer(res, 200, ViewJson(plan));
  });
  server.Post("/api/plan/answer", [&plan](const Request& req, Response& res) {
    json request;
    std::string error;
    if (!ReadBody(req.body, request, "{\"step\": N}", error) || !request.contains("step") ||
        !request["step"].is_number_integer() || !request.contains("answer") ||
        !(request["answer"].is_string() || request["answer"].is_number()))
      return Refuse(res, 400, "the body must be {\"step\": N, \"answer\": TEXT} with N the "
                              "step's number from 1.");
    const json& given = request["answer"];
    // A string is taken as it is, since dump would put quotes round it; a number becomes its JSON
    // text, so 72 is passed on as "72".
    const std::string answer = given.is_string() ? given.get<std::string>() : given.dump();
    if (!IsUtf8(answer)) return Refuse(res, 400, "the answer is not UTF-8 text.");
    Refusal refusal;
    if (!plan.Answer(request["step"].get<int>(), answer, refusal))
      return Refuse(res, refusal.status, refusal.message);
    Answer(res, 200, ViewJson(plan));
  });
  server.Post("/api/plan/stop", [&plan](const Request&, Response& res) {
    // Cancel reports no refusal, so this route answers 200 whatever the phase was.
    plan.Cancel();
    Answer(res, 200, ViewJson(plan));
  });
  for (const char* name : {"report.pdf", "results.xml", "results.json"}) {
    // name is captured by value because the loop variable is gone when a request arrives; the
    // literal it points to lasts as long as the program. Only these three names reach Download and
    // the header.
    server.Get(std::string("/api/plan/") + name, [&plan, name](const Request&, Response& res) {
      std::string body, type;
      Refusal refusal;
      if (!plan.Download(name, body, type, refusal))
        return Refuse(res, refusal.status, refusal.message);
      res.set_header("Content-Disposition",
                     std::string("attachment; filename=\"rheo-plan-") + name + "\"");
      res.set_content(body, type);
    });
  }
}
