// A running output as seen from Python. The library hands lead values one record at a time to
// one C callback on its dispatcher thread, which holds no library lock. That callback keeps them
// in C++ (no GIL) and takes the GIL only to hand a full batch to the Python callback of the run.
//
// Routing: one RunState is current at a time (g_routeMutex). A Python callback is in flight only
// while counted in inFlight; detaching a run waits for that count to reach 0 (with the GIL
// released), so no Python object of the run is touched after the run is detached, except by the
// dispatcher itself when the callback detaches its own run. A callback that does not return within
// kDetachWait is left running: the run is detached with a warning (it keeps its state alive
// through the dispatcher's reference), so close(), the with block and the interpreter's exit
// never wait on the host's code for ever.
//
// Lock order: g_routeMutex, then a run's mutex; the GIL is never taken while either is held.
#include <pybind11/numpy.h>
#include <rheo/rheo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Bindings.h"

namespace py = pybind11;

namespace {

constexpr int kLeadValues = 12;
// After a stop that another thread's stop made return at once: how long to wait for the end.
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kStopPoll = std::chrono::milliseconds(10);
// How long detaching a run waits for its callback to return, in slices after each of which a
// Ctrl-C is looked at.
constexpr auto kDetachWait = std::chrono::seconds(2);
constexpr auto kDetachSlice = std::chrono::milliseconds(50);

struct RunState {
  size_t batch = 1;   // samples per callback
  bool keep = true;   // keep every value for values()
  bool hasCallback = false;

  std::mutex mutex;   // everything below up to the Python objects
  std::condition_variable changed;
  bool started = false;  // the first record of this output (output time 0) has come
  std::vector<double> values, recordTimes, outputTimes;
  std::vector<double> pendingValues, pendingRecord, pendingOutput;
  bool ended = false;          // the library's last record has come
  bool stopped = false;        // a stop of this run has completed
  bool lost = false;           // the device was lost while it ran
  bool callbackFailed = false;
  double endRecordTime = 0;
  std::atomic<bool> stopRequested{false};

  bool routed = false;  // g_routeMutex: current, and callbacks allowed
  int inFlight = 0;     // g_routeMutex: Python callbacks running

  py::object callback;  // GIL
  py::object error;     // GIL: what the callback raised

  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  // The last owner may be the dispatcher's copy, on a thread without the GIL.
  ~RunState() {
    if (!callback && !error) return;
    if (!Py_IsInitialized()) {
      callback.release();  // the interpreter is gone: nothing left to release them to
      error.release();
      return;
    }
    py::gil_scoped_acquire gil;
    callback = py::object();
    error = py::object();
  }

  bool Finished() const { return ended || stopped || lost; }
};

std::mutex g_routeMutex;
std::condition_variable g_routeIdle;
std::shared_ptr<RunState> g_current;
std::atomic<std::thread::id> g_dispatcher{};

bool OnDispatcher() { return std::this_thread::get_id() == g_dispatcher.load(); }

py::array_t<double> ToArray(const std::vector<double>& data, size_t columns) {
  const auto rows = static_cast<py::ssize_t>(data.size() / columns);
  py::array_t<double> array = columns == 1 ? py::array_t<double>(std::vector<py::ssize_t>{rows})
                                           : py::array_t<double>({rows, static_cast<py::ssize_t>(columns)});
  if (!data.empty()) std::memcpy(array.mutable_data(), data.data(), data.size() * sizeof(double));
  return array;
}

// Stops the library's output and waits until it has ended, even when another thread's stop made
// RHEOStopOutput return at once. GIL released by the caller.
void StopLibraryOutput() {
  RHEOStopOutput();
  const auto giveUp = std::chrono::steady_clock::now() + kStopWait;
  while (RHEOIsOutputting() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(kStopPoll);
}

void MarkStopped(RunState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stopped = true;
  state.changed.notify_all();
}

// Hands one batch to the Python callback; on an exception keeps it and stops the output.
void Deliver(const std::shared_ptr<RunState>& state, std::vector<double>& output,
             std::vector<double>& record, std::vector<double>& values, bool last) {
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    if (!state->routed) return;
    ++state->inFlight;
  }
  bool failed = false;
  {
    py::gil_scoped_acquire gil;
    try {
      py::object callback = state->callback;
      callback(ToArray(output, 1), ToArray(record, 1), ToArray(values, kLeadValues), last);
    } catch (py::error_already_set& raised) {
      raised.restore();
      PyObject *type, *value, *trace;
      PyErr_Fetch(&type, &value, &trace);
      PyErr_NormalizeException(&type, &value, &trace);
      if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
      state->error = py::reinterpret_steal<py::object>(value);
      Py_XDECREF(type);
      Py_XDECREF(trace);
      failed = true;
    } catch (const std::exception& error) {
      state->error = py::module_::import("builtins").attr("RuntimeError")(error.what());
      failed = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    --state->inFlight;
    g_routeIdle.notify_all();
  }
  if (!failed) return;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->callbackFailed = true;
  }
  StopLibraryOutput();  // allowed on the dispatcher thread
  MarkStopped(*state);
}

void OnSignal(double outputTime, double recordTime, double* values, bool last) {
  g_dispatcher.store(std::this_thread::get_id());
  std::shared_ptr<RunState> state;
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    state = g_current;
  }
  if (!state) return;
  std::vector<double> output, record, batch;
  bool deliver = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Records of an earlier output still in the dispatcher's hands come before this one's first.
    if (!state->started) {
      if (last || outputTime != 0) return;
      state->started = true;
    }
    if (state->Finished()) return;
    if (!last && state->keep) {
      state->values.insert(state->values.end(), values, values + kLeadValues);
      state->recordTimes.push_back(recordTime);
      state->outputTimes.push_back(outputTime);
    }
    if (state->hasCallback && !state->callbackFailed) {
      if (!last) {
        state->pendingValues.insert(state->pendingValues.end(), values, values + kLeadValues);
        state->pendingRecord.push_back(recordTime);
        state->pendingOutput.push_back(outputTime);
      }
      if (last || state->pendingRecord.size() >= state->batch) {
        output.swap(state->pendingOutput);
        record.swap(state->pendingRecord);
        batch.swap(state->pendingValues);
        deliver = true;
      }
    }
  }
  try {
    if (deliver) Deliver(state, output, record, batch, last);
  } catch (...) {
    // Nothing may leave the library's thread; the values of this batch are lost to the callback.
  }
  if (!last) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->ended = true;
  state->endRecordTime = recordTime;
  state->changed.notify_all();
}

// Makes state no longer current; waits (GIL released) until no callback of it runs, unless
// called from within that callback, for kDetachWait at most: then warns and leaves the callback
// to itself. interruptible: a Ctrl-C during the wait stops the library's output and raises
// KeyboardInterrupt (not from a destructor, which must not raise).
void DetachRun(const std::shared_ptr<RunState>& state, bool interruptible = false) {
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    state->routed = false;
    if (g_current == state) g_current.reset();
  }
  if (OnDispatcher()) return;
  const auto giveUp = std::chrono::steady_clock::now() + kDetachWait;
  for (;;) {
    bool idle;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> lock(g_routeMutex);
      idle = g_routeIdle.wait_for(lock, kDetachSlice, [&] { return state->inFlight == 0; });
    }
    if (idle) return;
    if (interruptible && PyErr_CheckSignals() != 0) {
      py::error_already_set interrupt;  // the KeyboardInterrupt, raised once the device stops
      {
        py::gil_scoped_release release;
        StopLibraryOutput();
      }
      MarkStopped(*state);
      throw interrupt;
    }
    if (std::chrono::steady_clock::now() >= giveUp) break;
  }
  // A warning turned into an error must not stop the detach, nor replace what is being raised.
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  if (PyErr_WarnEx(PyExc_RuntimeWarning,
                   "on_values has not returned for 2 s; the output was stopped and the callback "
                   "detached (it runs on by itself)",
                   1) != 0)
    PyErr_Clear();
  PyErr_Restore(type, value, trace);
}

// The Python object of a run. Its destructor detaches the run, so the dispatcher never calls a
// callback that Python has released.
class Run {
 public:
  explicit Run(std::shared_ptr<RunState> state) : m_state(std::move(state)) {}
  ~Run() {
    DetachRun(m_state);
    if (!OnDispatcher()) m_state->callback = py::object();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  bool WaitFor(double seconds) {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return m_state->Finished(); });
  }

  bool WaitLost(double seconds) {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return m_state->lost; });
  }

  void Stop() {
    m_state->stopRequested.store(true);
    bool finished;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      finished = m_state->Finished();
    }
    if (!finished) {
      py::gil_scoped_release release;
      StopLibraryOutput();
    }
    MarkStopped(*m_state);
  }

  void Detach() { DetachRun(m_state, true); }

  py::object Values() { return Copy(m_state->values, kLeadValues); }
  py::object RecordTimes() { return Copy(m_state->recordTimes, 1); }
  py::object OutputTimes() { return Copy(m_state->outputTimes, 1); }

  py::dict Status() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    py::dict status;
    status["ended"] = m_state->ended;
    status["stopped"] = m_state->stopped;
    status["lost"] = m_state->lost;
    status["finished"] = m_state->Finished();
    status["stop_requested"] = m_state->stopRequested.load();
    status["callback_failed"] = m_state->callbackFailed;
    status["end_record_time"] = m_state->endRecordTime;
    status["count"] = m_state->recordTimes.size();
    return status;
  }

  py::object Error() { return m_state->error ? m_state->error : py::none(); }

 private:
  py::object Copy(const std::vector<double>& data, size_t columns) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return ToArray(data, columns);
  }

  std::shared_ptr<RunState> m_state;
};

py::object StartOutput(int start, size_t batch, py::object callback, bool keep) {
  auto state = std::make_shared<RunState>();
  state->batch = batch < 1 ? 1 : batch;
  state->keep = keep;
  state->hasCallback = !callback.is_none();
  state->callback = std::move(callback);
  std::shared_ptr<RunState> previous;
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    previous = g_current;
  }
  if (previous) DetachRun(previous);
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    state->routed = true;
    g_current = state;
  }
  bool started;
  {
    py::gil_scoped_release release;
    started = RHEOOutputWaveform(start, OnSignal, nullptr);
  }
  if (!started) {
    DetachRun(state);
    state->callback = py::object();
    return py::none();
  }
  return py::cast(std::make_unique<Run>(state));
}

}  // namespace

void MarkOutputLost() {
  std::shared_ptr<RunState> state;
  {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    state = g_current;
  }
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->lost = true;
  state->changed.notify_all();
}

void RegisterOutput(py::module_& module) {
  py::class_<Run>(module, "Run", "A running output (low level; see rheo.Run).")
      .def("wait_for", &Run::WaitFor, py::arg("seconds"),
           "Waits up to seconds for the run to finish (ended, stopped or lost).")
      .def("wait_lost", &Run::WaitLost, py::arg("seconds"),
           "Waits up to seconds for a loss of the device to be reported.")
      .def("stop", &Run::Stop, "Stops the output and waits until it has ended.")
      .def("detach", &Run::Detach, "No more values or callbacks for this run.")
      .def("values", &Run::Values)
      .def("record_times", &Run::RecordTimes)
      .def("output_times", &Run::OutputTimes)
      .def("status", &Run::Status)
      .def("error", &Run::Error);
  module.def("start_output", &StartOutput, py::arg("start"), py::arg("batch"), py::arg("callback"),
             py::arg("keep"),
             "RHEOOutputWaveform(start): a Run, or None when the library refused. callback(output "
             "times, record times, values, last) gets batches of batch samples on the library's "
             "dispatcher thread.");
  module.def(
      "stop_output",
      [] {
        py::gil_scoped_release release;
        StopLibraryOutput();
      },
      "RHEOStopOutput, waiting until the output has ended.");
  module.def("is_outputting", [] {
    py::gil_scoped_release release;
    return RHEOIsOutputting();
  });
  module.def(
      "enable_loop",
      [](bool loop) {
        py::gil_scoped_release release;
        RHEOEnableLoop(loop);
      },
      py::arg("loop"));
  module.def(
      "enable_noise",
      [](bool on) {
        py::gil_scoped_release release;
        RHEOEnableNoise(on);
      },
      py::arg("on"));
  module.def("on_dispatcher", &OnDispatcher,
             "Whether the calling thread is the library's dispatcher (inside an on_values callback).");
}
