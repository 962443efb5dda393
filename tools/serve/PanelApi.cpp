// The panel's routes. Every answer of the API is JSON (the stream and the strip excepted), a
// refusal {"error": sentence} with a 4xx status; nothing a client sends ends the server.
#include "PanelApi.h"

#include <rheo/describe.h>
#include <rheo/extra.h>
#include <rheo/rheo.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "ApiJson.h"
#include "LeadMap.h"
#include "LeadStrip.h"
#include "PageAssets.h"
#include "PanelLog.h"
#include "PlanRoutes.h"
#include "ServeAccess.h"
#include "ShownText.h"
#include "Source.h"
#include "SourceLoader.h"
#include "StripLayout.h"
#include "StripOutput.h"
#include "TimeText.h"

namespace {

using nlohmann::json;

constexpr int kBatchPeriodMs = 50;        // about 20 batches a second
constexpr size_t kMostBatchSamples = 2000;
constexpr int kIdleCommentMs = 1000;      // a quiet stream still writes, to notice a gone client
constexpr int kMostStreams = 8;           // each stream holds one of the server's threads
constexpr double kStripSeconds = 10;      // the export: the last 10 s in the 3x4 layout

// Builds the answer of /api/status, and also that of play, stop, noise and settings, so that a
// page sees the state its command led to. Device, output and lost run are fetched by separate
// calls and may therefore describe slightly different moments. A null member stands for something
// that is not known or does not apply.
json StatusJson(const PanelState& state, const RecordFolder& folder) {
  const DeviceFacts device = state.Device();
  const OutputFacts output = state.Output();
  // Stays null while no calibration file is named. In the assignment below, nlohmann::json makes
  // an object of a braced list when each element is a pair that starts with a string; a list of
  // any other shape would become an array.
  json calibration = nullptr;
  if (!device.calibrationFile.empty())
    calibration = {{"file", ShownText(device.calibrationFile)}, {"found", device.calibrationFound}};
  json leads = json::array();
  for (int lead = 0; lead < kLeadCount; ++lead)
    if (output.coverage.signal[lead]) leads.push_back(kLeadNames[lead]);
  // lost is filled when LastLostRun returns true; otherwise lost_run stays null. For "back", a run
  // noted at connects 1 is not back while the device still counts 1, even if it shows as
  // connected; once the device counts 2 and is connected, it is.
  LostRun lost;
  json lostRun = nullptr;
  if (state.LastLostRun(lost))
    lostRun = {{"source", ShownText(lost.source)}, {"output_time", lost.outputTime},
               {"record_time", lost.recordTime}, {"loop", lost.loop},
               {"lost_at", lost.lostUnix},
               // The run's end can come before the loss of the device is noticed: connected then
               // is not yet back.
               {"back", device.connected && device.connects > lost.connects}};
  // Never connected since the start is waiting (--wait); connected once, lost.
  const char* deviceState = device.connected ? "connected" : device.connects == 0 ? "waiting"
                                                                                 : "lost";
  // Texts from the device, the records and the client pass through ShownText before they enter the
  // JSON. A lost_at of 0 and a negative model_number are the internal marks for "none" and go out
  // as null.
  return {
      {"device",
       {{"connected", device.connected},
        {"state", deviceState},
        {"lost_at", device.lostUnix > 0 ? json(device.lostUnix) : json(nullptr)},
        {"node", ShownText(device.node)},
        {"serial_number", ShownText(device.serialNumber)},
        {"model", ShownText(device.model)},
        {"model_number", device.modelNumber < 0 ? json(nullptr) : json(device.modelNumber)},
        {"dac_bits", device.dacBits},
        {"calibration", calibration},
        {"connects", device.connects},
        {"losses", device.losses}}},
      {"output",
       {{"playing", output.playing},
        {"source", ShownText(output.source)},
        {"loop", output.loop},
        {"loop_limit", output.loopLimit},
        {"noise", output.noise},
        {"start", output.start},
        {"seconds", output.seconds},
        {"output_time", output.outputTime},
        {"record_time", output.recordTime},
        {"loops", output.loops},
        {"end", output.end},
        {"notice", output.notice},
        {"mapping", ShownText(output.mapping)},
        {"noise_test", ShownText(output.noiseTest)},
        {"client", ShownText(output.client)},
        {"samples", output.samples},
        {"signal_leads", leads},
        {"delay", {{"last", output.lastDelay}, {"reports", output.delayReports}}},
        {"device_underruns", GetDeviceUnderruns()}}},
      {"lost_run", lostRun},
      {"settings", {{"resume_loop", state.ResumeLoop()}}},
      {"records_folder", folder.IsOpen() ? json(ShownText(folder.Root())) : json(nullptr)}};
}

// The live view's layout: the strips' own 3x4 page of 10 s with its lead II rhythm strip, each
// panel's lead, time span and band in mm from the top of its rows.
json LayoutJson() {
  // Runs the strip's own layout code for 10 s from 0 and reports the first page, so the live view
  // follows a change of that layout without numbers of its own.
  StripOptions options;
  options.layout = StripLayout::Columns3x4;
  const std::vector<StripPage> pages = LayOutStrip(0, 10, options);
  const StripGeometry geometry = GeometryOf(options);
  // Start values beyond any panel, so that the first panel replaces both. With bands of 20 to 50
  // and 50 to 80 mm, top becomes 20 and bottom 80; the bands go out as 0 to 30 and 30 to 60, and
  // the height as 60.
  double top = 1e9, bottom = 0;
  for (const StripPanel& panel : pages[0].panels) {
    top = std::min(top, panel.top);
    bottom = std::max(bottom, panel.bottom);
  }
  json panels = json::array();
  // x is counted from the left edge of the traces and the heights from the topmost band, which
  // takes the strip's margins out of the numbers.
  for (const StripPanel& panel : pages[0].panels)
    panels.push_back({{"lead", panel.lead}, {"rhythm", panel.rhythm},
                      {"start", panel.start}, {"end", panel.end},
                      {"x_mm", panel.x - geometry.traceLeft},
                      {"top_mm", panel.top - top}, {"bottom_mm", panel.bottom - top},
                      {"baseline_mm", panel.baseline - top}});
  return {{"name", StripLayoutName(options.layout)}, {"seconds", geometry.pageSeconds},
          {"width_mm", kTraceWidthMm}, {"height_mm", bottom - top},
          {"speed_mm_per_s", options.speed}, {"gain_mm_per_mv", options.gain},
          {"panels", panels}};
}

// One record of the folder. Its source is the text that /api/play takes back: kind "mit" and path
// "100.hea" give "mit:100.hea".
json RecordJson(const FolderRecord& record) {
  json labels = json::array();
  for (const std::string& label : record.labels) labels.push_back(ShownText(label));
  json entry = {{"source", record.kind + ":" + ShownName(record.path)},
                {"kind", record.kind},
                {"path", ShownName(record.path)}};
  // Without a positive rate the entry keeps just source, kind and path, so a reader of this JSON
  // must not count on name, seconds or labels being there.
  if (record.rate > 0)
    entry.update({{"name", ShownText(record.name)}, {"rate", record.rate},
                  {"seconds", record.seconds}, {"signals", record.labels.size()},
                  {"labels", labels}, {"comments", ShownText(record.comments)}});
  return entry;
}

// Gathers what the panel can offer to play: the folder's records and plans, the built-in records
// and noises, the generated signals with their limits, and the names of leads and outputs. The
// folder is listed anew at each call.
json SourcesJson(const PanelControl& control, const RecordFolder& folder) {
  json records = json::array(), plans = json::array();
  for (const FolderRecord& record : folder.List()) {
    if (record.kind == "plan") plans.push_back(ShownName(record.path));
    else records.push_back(RecordJson(record));
  }
  // Three views of one list: the names in order, the seconds by name, and the names by group.
  // groups[...] creates a null for a new group, which push_back turns into an array.
  json builtins = json::array(), seconds = json::object(), groups = json::object();
  for (const BuiltinRecord& record : control.Builtins()) {
    builtins.push_back(record.name);
    seconds[record.name] = record.seconds;
    groups[record.group].push_back(record.name);
  }
  json noises = json::array();
  // The library's list has no count; a null name ends it.
  for (int n = 0; const char* noise = RHEOGetBuiltinNoiseName(n); ++n) noises.push_back(noise);
  // Put in after the loop, so it would replace a group of records that was also called "noise".
  groups["noise"] = noises;
  // The library's limits (rheo.h); a pulse may be as wide as the period, 1000 / HZ ms.
  const json hz = {{"name", "HZ"}, {"unit", "Hz"}, {"min", RHEO_FREQUENCY_MIN_HZ},
                   {"max", RHEO_FREQUENCY_MAX_HZ}};
  // The lower end is the negative of the upper one: a signal may be given inverted.
  const json mv = {{"name", "MV"}, {"unit", "mV"}, {"min", -RHEO_AMPLITUDE_MAX_MV},
                   {"max", RHEO_AMPLITUDE_MAX_MV}};
  // The upper end is the period at the lowest frequency, the widest pulse there can be. It does
  // not replace the check against the HZ chosen: at 2 Hz the period is 500 ms, whatever this limit
  // allows.
  const json ms = {{"name", "MS"}, {"unit", "ms"}, {"min", RHEO_PULSE_WIDTH_MIN_MS},
                   {"max", 1000 / RHEO_FREQUENCY_MIN_HZ}};
  // Describes one form of SOURCE. The parameters are listed in the order in which the form takes
  // them, so that values can be put in place one after another: rect:100:1:1 is 100 ms, 1 Hz, 1
  // mV.
  auto generated = [](const char* kind, const char* form, json parameters) {
    return json{{"kind", kind}, {"form", form}, {"parameters", std::move(parameters)}};
  };
  // What a bench gives a device under test between records; each is a SOURCE of the forms above.
  const json presets = {{{"name", "calibration 1 mV 1 Hz"}, {"source", "cal:1:1"}},
                        {{"name", "sine 10 Hz 1 mV"}, {"source", "sine:10:1"}},
                        {{"name", "square 1 Hz 1 mV"}, {"source", "square:1:1"}},
                        {{"name", "triangle 2 Hz 1 mV"}, {"source", "triangle:2:1"}},
                        {{"name", "pulses 100 ms 1 Hz 1 mV"}, {"source", "rect:100:1:1"}},
                        {{"name", "triangle pulses 100 ms 1 Hz 1 mV"},
                         {"source", "tripulse:100:1:1"}}};
  json leads = json::array();
  for (const char* lead : kLeadNames) leads.push_back(lead);
  json outputs = json::array();
  for (int output = 0; output < kOutputCount; ++output) outputs.push_back(OutputName(output));
  return {{"records", records},
          {"plans", plans},
          {"builtin", {{"records", builtins}, {"noises", noises}, {"seconds", seconds},
                       {"groups", groups}, {"form", "builtin:NAME[+NOISE]"}}},
          {"generated",
           {generated("sine", "sine:HZ:MV", {hz, mv}),
            generated("triangle", "triangle:HZ:MV", {hz, mv}),
            generated("square", "square:HZ:MV", {hz, mv}),
            generated("rect", "rect:MS:HZ:MV", {ms, hz, mv}),
            generated("tripulse", "tripulse:MS:HZ:MV", {ms, hz, mv}),
            generated("cal", "cal:HZ:MV", {hz, mv}),
            generated("autocal", "autocal", json::array()),
            generated("fixed", "fixed:MV", {mv})}},
          {"presets", presets},
          {"leads", leads},
          {"outputs", outputs},
          {"layout", LayoutJson()}};
}

// The body of POST /api/play; false with the sentence for a 400.
bool ReadPlayRequest(const std::string& body, PlayRequest& play, std::string& error) {
  // play is filled member by member as the checks pass, so after false it may hold part of a
  // request and must not be used. An empty body counts as {} in ReadBody and so fails below for
  // want of a source.
  json request;
  if (!ReadBody(body, request, "{\"source\": \"builtin:ANE20000\"}", error)) return false;
  // contains comes before each [] in this function: on an object that is not const, [] would
  // insert the missing key as null.
  if (!request.contains("source") || !request["source"].is_string()) {
    error = "\"source\" is missing or not a string.";
    return false;
  }
  play.source = request["source"].get<std::string>();
  // Read ahead of "loops", whose check needs play.loop. The order of the members in the client's
  // JSON therefore makes no difference.
  if (request.contains("loop")) {
    if (!request["loop"].is_boolean()) {
      error = "\"loop\" must be true or false.";
      return false;
    }
    play.loop = request["loop"].get<bool>();
  }
  if (request.contains("loops")) {
    // The type is tested before the value is fetched, since get<long> throws on a text. A number
    // written as 2.0 is not an integer to the library and is refused.
    const json& loops = request["loops"];
    if (!loops.is_number_integer() || loops.get<long>() < 1 || loops.get<long>() > 1000000 ||
        !play.loop) {
      error = "\"loops\" is how many times a looping record plays, a whole number from 1 to "
              "1000000, with \"loop\": true.";
      return false;
    }
    play.loops = loops.get<long>();
  }
  if (request.contains("start")) {
    // A number of seconds, or a time text as the command line takes it ("00:05:00").
    const json& value = request["start"];
    // -1 marks what is neither a number nor a readable time, so null, true and a bad text all end
    // in the one refusal below. There 5.0 passes as a whole number, while 5.5 and -1 do not.
    double number = -1;
    if (value.is_number()) number = value.get<double>();
    else if (!value.is_string() || !ReadTime(value.get<std::string>(), number)) number = -1;
    if (number < 0 || number > 1e6 || number != std::floor(number)) {
      error = "\"start\" must be a whole number of seconds from 0 to 1000000, or a time HH:MM:SS; "
              "the device starts playing only at whole seconds.";
      return false;
    }
    play.start = static_cast<long>(number);
  }
  // A missing member leaves its text empty. The || stops at the first fault, so error holds the
  // sentence for that one.
  if (!ReadText(request, "map", play.map, error) ||
      !ReadText(request, "noise_record", play.noiseRecord, error))
    return false;
  // True when just one of the two is given. An empty "noise_record" counts as absent: without
  // "snr" it is accepted as no noise test, with "snr" it is refused.
  if (request.contains("snr") != !play.noiseRecord.empty()) {
    error = "\"noise_record\" and \"snr\" go together: the noise stress test mixes that record "
            "into the source at snr dB.";
    return false;
  }
  if (request.contains("snr")) {
    const json& snr = request["snr"];
    if (!snr.is_number_integer() || snr.get<long>() < -100 || snr.get<long>() > 100) {
      error = "\"snr\" must be a whole number of dB from -100 to 100.";
      return false;
    }
    play.snr = static_cast<int>(snr.get<long>());
  }
  return true;
}

// Formats one server-sent event: a "data:" line closed by a blank line. dump() without an indent
// keeps the JSON on a single line, which this framing depends on. index is the number of the first
// sample, so an index of 100 with three samples covers 100 to 102.
std::string BatchEvent(const std::deque<ReportedSample>& samples, uint64_t first) {
  json list = json::array();
  for (const ReportedSample& sample : samples)
    list.push_back({{"OutputTime", sample.outputTime}, {"RecordTime", sample.recordTime},
                    {"values", sample.mv}});
  return "data: " + json{{"index", first}, {"samples", list}}.dump() + "\n\n";
}

// One client's stream of lead values, from the reports that come after it opened.
struct LeadStream {
  // Borrowed, like streams below: both objects must outlive every open stream.
  PanelState* state;
  std::atomic<int>* streams;
  // The index of the next sample to send; WriteStream moves it on after each wait.
  uint64_t next;
  int idleMs = 0;
};

// httplib calls this again and again while the stream is open; false ends the stream. One call
// waits up to one period for samples, sends a batch or now and then a comment, and looks for a
// shutdown on entry and on return.
bool WriteStream(LeadStream& stream, httplib::DataSink& sink) {
  if (stream.state->ShuttingDown()) return false;
  // SamplesFrom sets next to the index after the last sample it returns. The batch's first index
  // is counted back from there: next 130 with 30 samples gives 100. That holds even if the samples
  // start later than stream.next asked for.
  uint64_t next = stream.next;
  const std::deque<ReportedSample> samples = stream.state->SamplesFrom(
      stream.next, kMostBatchSamples, std::chrono::milliseconds(kBatchPeriodMs), next);
  std::string text;
  if (!samples.empty()) {
    text = BatchEvent(samples, next - samples.size());
    stream.idleMs = 0;
  } else if ((stream.idleMs += kBatchPeriodMs) >= kIdleCommentMs) {
    // A line that starts with a colon is a comment in an event stream, and the browser's
    // EventSource skips it. idleMs adds up nominal periods instead of measuring time: at 50 ms
    // each, the twentieth empty wait in a row reaches 1000 and writes this.
    text = ": idle\n\n";
    stream.idleMs = 0;
  }
  stream.next = next;
  // A failed write means that the client has gone or the server is stopping; false lets httplib
  // end the stream.
  if (!text.empty() && !sink.write(text.data(), text.size())) return false;
  if (!samples.empty()) {
    // The batch went out at once; the rest of the period collects the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBatchPeriodMs));
  }
  return !stream.state->ShuttingDown();
}

// Decides whether a request may use the API: first the page it comes from, then its token. On
// false the refusal is already in res, and the caller has nothing to add.
bool AuthorisedApi(const httplib::Request& req, httplib::Response& res,
                   const PanelAccess& access) {
  const std::string origin = req.get_header_value("Origin");
  if (!OriginNamesServer(origin, access.listenHost, access.port, access.tls)) {
    Refuse(res, 403, "the request comes from the page '" + origin +
                         "', not from this server's; only the panel's own page may use it.");
    return false;
  }
  std::string token = RequestToken(req.get_param_value("token"),
                                   req.get_header_value("Authorization"));
  // The cookie is looked at when the request names no token itself. A wrong token in the address
  // or header is therefore refused even if the browser also holds a good cookie.
  if (token.empty()) {
    token = CookieToken(req.get_header_value("Cookie"), TokenCookieName(access.port));
    // The cookie goes with any request to this host, a page on another port of it included
    // (an image or a form sends no Origin); the browser says where a request comes from.
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    // Applied to the cookie alone, because a token that was sent on purpose shows that the sender
    // knows it. A client that does not send this header passes. Any value but same-origin is
    // refused, including "none", which browsers send for an address typed in by hand.
    if (!token.empty() && !site.empty() && site != "same-origin") {
      Refuse(res, 403, "the request comes from another page ('" + site + "'); only the panel's "
                       "own page may use it.");
      return false;
    }
  }
  if (token.empty()) {
    Refuse(res, 401, "the request carries no access token; give the one printed at start as "
                     "?token=TOKEN or as \"Authorization: Bearer TOKEN\".");
    return false;
  }
  if (!TokenMatches(token, access.token)) {
    Refuse(res, 401, "the access token is not the one printed at start.");
    return false;
  }
  return true;
}

// The first visit's ?token= becomes the page's cookie: HttpOnly (no script reads it), SameSite
// Strict (no other site's page sends it), Secure under TLS.
void GiveTokenCookie(const httplib::Request& req, httplib::Response& res,
                     const PanelAccess& access) {
  // Without the right token the page is still served, just without a cookie; it is the API that
  // asks for the token. Browsers share cookies between all ports of a host, which is why the
  // cookie's name is made from the port. No lifetime is set, so it is a session cookie.
  if (!TokenMatches(req.get_param_value("token"), access.token)) return;
  res.set_header("Set-Cookie", TokenCookieName(access.port) + "=" + access.token +
                                   "; Path=/; HttpOnly; SameSite=Strict" +
                                   (access.tls ? "; Secure" : ""));
}

}  // namespace

// Registers the handlers on server. They keep references to state, control, folder and access, not
// copies, so these must live as long as the server can answer. httplib runs handlers on several
// threads, so two of them can be using the same object at once.
void InstallPanelRoutes(httplib::Server& server, PanelState& state, PanelControl& control,
                        PanelPlan& plan, const RecordFolder& folder, const PanelAccess& access) {
  using httplib::Request;
  using httplib::Response;
  using httplib::Server;
  // Runs before the routes are looked up, so its checks also cover routes registered elsewhere on
  // this server. Handled ends the request with what res holds; Unhandled passes it on to its
  // route. The two headers are set first, so that refusals carry them too.
  server.set_pre_routing_handler([&access](const Request& req, Response& res) {
    const std::string host = req.get_header_value("Host");
    // Answers are not kept by caches or sniffed into another type.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The browser fills in Host from the address it was told to open. A foreign name that merely
    // resolves to this machine therefore shows up here, although the connection itself looks the
    // same.
    if (!HostNamesServer(host, access.listenHost, access.port, access.tls)) {
      Refuse(res, 403, "the Host header '" + host + "' does not name this server; open it by "
                       "its address, as printed at start.");
      return Server::HandlerResponse::Handled;
    }
    // rfind from position 0 tests whether the path begins with the prefix. The page's own files
    // lie outside /api/ and need no token, so that a first visit can load them and be given its
    // cookie.
    if (req.path.rfind("/api/", 0) == 0 && !AuthorisedApi(req, res, access))
      return Server::HandlerResponse::Handled;
    return Server::HandlerResponse::Unhandled;
  });
  // httplib calls the error handler outside its own catch: nothing may escape from it.
  server.set_error_handler([](const Request& req, Response& res) {
    // httplib comes here for every answer with an error status, those made by Refuse included.
    // These already have their sentence, which must not be replaced.
    if (!res.body.empty()) return;
    try {
      if (res.status == 404) Refuse(res, 404, "there is nothing at '" + req.path + "'.");
      else Refuse(res, res.status, "the request cannot be served (HTTP " +
                                       std::to_string(res.status) + ").");
    } catch (...) {
      res.set_content("{\"error\": \"the request cannot be served.\"}", "application/json");
    }
  });
  // The exception arrives as a pointer and has to be thrown again for its text to be read.
  // Whatever does not derive from std::exception keeps the general wording set at the start.
  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr thrown) {
    std::string reason = "an unknown fault";
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const std::exception& fault) {
      reason = fault.what();
    } catch (...) {
    }
    Refuse(res, 500, "the request failed inside the server (" + reason + ").");
  });

  for (size_t n = 0; n < kPageAssetCount; ++n) {
    const PageAsset& asset = kPageAssets[n];
    // asset refers to an element of the global table, which exists as long as the program, so the
    // handler may keep the reference after the loop has ended.
    server.Get(asset.path, [&asset, &access](const Request& req, Response& res) {
      GiveTokenCookie(req, res, access);
      res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
      // Scripts only from the page's own files, none inline.
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; script-src 'self'; connect-src 'self'; "
                     "img-src 'self' blob: data:; frame-ancestors 'none'; base-uri 'none'; "
                     "form-action 'none'");
      res.set_header("Referrer-Policy", "no-referrer");
    });
  }

  server.Get("/api/status", [&state, &folder](const Request&, Response& res) {
    Answer(res, 200, StatusJson(state, folder));
  });
  server.Get("/api/sources", [&control, &folder](const Request&, Response& res) {
    Answer(res, 200, SourcesJson(control, folder));
  });
  server.Post("/api/play", [&state, &control, &folder](const Request& req, Response& res) {
    PlayRequest request;
    std::string error;
    // A body that cannot be read is a 400 from here; a request that is well formed but cannot be
    // carried out gets the status that Play chose.
    if (!ReadPlayRequest(req.body, request, error)) return Refuse(res, 400, error);
    // Taken from the connection after the body has been read, so a request cannot name some other
    // client.
    request.client = req.remote_addr;
    Refusal refusal;
    if (!control.Play(request, refusal)) return Refuse(res, refusal.status, refusal.message);
    Answer(res, 200, StatusJson(state, folder));
  });
  // A stop ends a running plan too: the page's Stop always stops the device.
  server.Post("/api/stop", [&state, &control, &plan, &folder](const Request&, Response& res) {
    // The plan goes first: in the other order, a plan still running could start its next output
    // after the device had been stopped.
    plan.Cancel();
    control.Stop();
    Answer(res, 200, StatusJson(state, folder));
  });
  // Whether a SOURCE text would play, as the command line reads it (the library's limits).
  server.Post("/api/check", [&control](const Request& req, Response& res) {
    // Nothing is played here. A missing "source" is passed on as an empty text for FileSourceText
    // to judge, and what that call leaves in loadable is not used.
    json request;
    std::string error, source, loadable;
    if (!ReadBody(req.body, request, "{\"source\": \"sine:1:1\"}", error) ||
        !ReadText(request, "source", source, error))
      return Refuse(res, 400, error);
    Refusal refusal;
    if (!control.FileSourceText(source, loadable, refusal))
      return Refuse(res, refusal.status, refusal.message);
    Answer(res, 200, {{"source", ShownText(source)}, {"playable", true}});
  });
  server.Post("/api/mapping", [&control](const Request& req, Response& res) {
    json request;
    std::string error, source, map;
    if (!ReadBody(req.body, request, "{\"source\": \"mit:100.hea\", \"map\": \"V1=V5\"}",
                  error) ||
        !ReadText(request, "source", source, error) || !ReadText(request, "map", map, error))
      return Refuse(res, 400, error);
    // Shows how a source's signals would be assigned under a given map, without playing it.
    MappingView view;
    Refusal refusal;
    if (!control.Inspect(source, map, view, refusal))
      return Refuse(res, refusal.status, refusal.message);
    json signals = json::array(), leads = json::array();
    for (const MappingView::Signal& signal : view.signals)
      signals.push_back({{"label", ShownText(signal.label)}, {"output", signal.output}});
    // Lists every lead, those without a signal too, whereas signal_leads in the status names just
    // the ones that have one.
    for (int lead = 0; lead < kLeadCount; ++lead)
      leads.push_back({{"lead", kLeadNames[lead]}, {"signal", view.coverage.signal[lead]},
                       {"derivation", view.coverage.derivation[lead]},
                       {"label", LeadLabel(view.coverage, lead)}});
    Answer(res, 200, {{"source", ShownText(source)}, {"map", ShownText(map)},
                      {"signals", signals}, {"leads", leads},
                      {"description", ShownText(view.description)}});
  });
  // ?output=N: that output alone (from 1, oldest first), the one log `rheo ann` reads.
  server.Get("/api/log.json", [&state](const Request& req, Response& res) {
    // A copy of the log, so cutting it down to one entry below leaves the panel's own log as it
    // is.
    std::deque<LoggedOutput> log = state.Log();
    const long long underruns = static_cast<long long>(GetDeviceUnderruns());
    if (req.has_param("output")) {
      const std::string text = req.get_param_value("output");
      // npos here means that the text has nothing but digits. An empty text, a sign or more than
      // nine digits turns the number into 0, which the range check refuses; the limit of nine also
      // keeps stoul from overflowing. "2" selects log[1]. With an empty log every number is
      // refused.
      const size_t digits = text.find_first_not_of("0123456789");
      const unsigned long number = text.empty() || text.size() > 9 || digits != std::string::npos
                                       ? 0 : std::stoul(text);
      if (number < 1 || number > log.size())
        return Refuse(res, 400, "?output= takes the number of an output of the log, from 1 to " +
                                    std::to_string(log.size()) + ".");
      // Every output but the last has its count from its stop.
      log = {log[number - 1]};
    }
    res.set_header("Content-Disposition", "attachment; filename=\"rheo-run-log.json\"");
    res.set_content(PanelLogJson(log, underruns), "application/json");
  });
  server.Get("/api/log.csv", [&state](const Request&, Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"rheo-run-log.csv\"");
    res.set_content(PanelLogCsv(state.Log(), static_cast<long long>(GetDeviceUnderruns())),
                    "text/csv");
  });
  InstallPlanRoutes(server, plan);
  server.Post("/api/noise", [&state, &control, &folder](const Request& req, Response& res) {
    // Parsed directly and not through ReadBody, because an empty body has to be refused here and
    // not read as {}. With false as its last argument, parse returns a discarded value where it
    // would otherwise throw.
    const json request = json::parse(req.body, nullptr, false);
    // The order matters: request is const, and [] on a const object requires the key to exist, so
    // contains has to come first.
    if (request.is_discarded() || !request.is_object() || !request.contains("on") ||
        !request["on"].is_boolean())
      return Refuse(res, 400, "the body must be {\"on\": true} or {\"on\": false}.");
    control.SetNoise(request["on"].get<bool>());
    Answer(res, 200, StatusJson(state, folder));
  });

  // The server's settings, the same for every page: whether a looping run a loss cut off plays
  // on from where it was after a replug.
  server.Post("/api/settings", [&state, &folder](const Request& req, Response& res) {
    json request;
    std::string error;
    if (!ReadBody(req.body, request, "{\"resume_loop\": true}", error)) return Refuse(res, 400, error);
    // All members are checked before one is applied, so a refused body changes nothing. An empty
    // body or {} passes and simply returns the present state.
    for (const auto& [key, value] : request.items())
      if (key != "resume_loop" || !value.is_boolean())
        return Refuse(res, 400, "the settings are {\"resume_loop\": true or false}, not \"" +
                                    key + "\".");
    if (request.contains("resume_loop")) state.SetResumeLoop(request["resume_loop"].get<bool>());
    Answer(res, 200, StatusJson(state, folder));
  });

  // Static, so the handlers can use it long after this function has returned. It is shared by
  // every server of the process that these routes are installed on.
  static std::atomic<int> streams{0};
  server.Get("/api/leads", [&state](const Request&, Response& res) {
    // The place is taken first and given back if there was none, so two requests arriving together
    // cannot both get the last one. fetch_add returns the count before the addition: with 7
    // streams open it gives 7 and the request goes on; with 8 open it gives 8 and the request is
    // refused.
    if (streams.fetch_add(1) >= kMostStreams) {
      streams.fetch_sub(1);
      return Refuse(res, 503, "already " + std::to_string(kMostStreams) +
                                  " lead streams are open; close one first.");
    }
    // Both callbacks below share this object, so it lives until httplib drops them. The second
    // callback runs when the response is finished, whether it succeeded or not, and gives the
    // place back. NextIndex makes the stream begin with what is played from now on.
    auto stream = std::make_shared<LeadStream>(LeadStream{&state, &streams, state.NextIndex()});
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](size_t, httplib::DataSink& sink) { return WriteStream(*stream, sink); },
        [stream](bool) { stream->streams->fetch_sub(1); });
  });

  server.Get("/api/strip.svg", [&state](const Request&, Response& res) {
    OutputFacts output;
    // The samples and the facts about their output come from one call, so that the title and the
    // lead coverage below go with the samples drawn.
    const LeadSamples played = state.Played(kStripSeconds, output);
    // Two samples are the least that will do, since the distance between the first two is used
    // below as the sample period.
    if (played.size() < 2) return Refuse(res, 409, "nothing has been played yet to draw.");
    const DeviceFacts device = state.Device();
    Strip strip;
    // Borrowed, not copied: played has to stay alive until RenderStripSvg has returned.
    strip.samples = &played;
    strip.start = played.front().time;
    // The last sample also lasts for one period, which is why one is added: 1000 samples 0.002 s
    // apart span 1.998 s from first to last, but make up 2 s of signal. The sum is capped at the
    // 10 s of the export.
    strip.seconds = std::min(kStripSeconds, played.back().time - played.front().time +
                                                (played[1].time - played[0].time));
    strip.options.layout = StripLayout::Columns3x4;
    strip.coverage = output.coverage;
    // The span is in output time, as the strip's own time axis counts it.
    strip.title = ShownText("what " + device.node + " played of " + output.title + ", " +
                            FormatTime(strip.start) + " to " +
                            FormatTime(strip.start + strip.seconds) + " of the output");
    strip.device = "played on " + ShownText(device.serialNumber) + " (" + std::to_string(device.dacBits) +
                   "-bit DAC)";
    strip.made = NowText();
    std::string svg, error;
    if (!RenderStripSvg(strip, svg, error)) return Refuse(res, 409, error);
    // Set after the last refusal, so that an error is shown as an answer and not saved under the
    // name of a strip.
    res.set_header("Content-Disposition", "attachment; filename=\"rheo-strip.svg\"");
    res.set_content(svg, "image/svg+xml");
  });
}
