// Connecting, freeing and the device's identity. The connection callback runs on the library's
// connection thread without the GIL: it only records the state, and a loss ends the running
// output's wait (OutputBindings).
#include <rheo/extra.h>
#include <rheo/port.h>
#include <rheo/rheo.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Bindings.h"

namespace py = pybind11;

namespace {

// Atomic because the library's connection thread and Python's calling threads both write it,
// neither under the GIL.
std::atomic<bool> g_connected{false};
// Only ever grows: neither a reconnect nor free() resets it. Two equal readings mean no loss was
// reported between them, which connected() alone cannot tell, since a quick loss and reconnect
// leaves it true again.
std::atomic<long> g_losses{0};

// Must not touch Python objects, as this thread does not hold the GIL. The flag and the count are
// updated before MarkOutputLost, so whatever that call ends can already see the loss in both.
void OnConnection(bool connected) {
  g_connected.store(connected);
  if (connected) return;
  g_losses.fetch_add(1);
  MarkOutputLost();
}

// A fixed-width text field that the library may leave unterminated.
std::string Field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }

}  // namespace

void RegisterDevice(py::module_& module) {
  module.def(
      "connect",
      [](int port, unsigned int timeoutMs) {
        bool connected;
        {
          // The inner block bounds the release: the GIL is taken back at its closing brace, and
          // the result outlives it in a variable declared outside.
          py::gil_scoped_release release;
          connected = RHEOConnect(port, timeoutMs);
          // Has to come before RHEOInit, another export, which could replace the reason being
          // kept.
          KeepRefusal();
          // RHEOConnect keeps no callback; RHEOInit on its running thread only sets ours.
          if (connected) RHEOInit(OnConnection);
        }
        g_connected.store(connected);
        return connected;
      },
      py::arg("port"), py::arg("timeout_ms"),
      "RHEOConnect(port, timeout_ms), then listens for losses. port -1 searches every node.");
  module.def(
      "free",
      [] {
        py::gil_scoped_release release;
        RHEOFree();
        // Cleared after RHEOFree, which has ended the connection thread by then, so no late
        // callback can set it back to true.
        g_connected.store(false);
      },
      "RHEOFree: stops output, closes the device, ends the connection thread.");
  module.def("port_number", [](const std::string& path) { return RHEOGetPortNumber(path.c_str()); },
             "The number of the port a path names (a node or a link to one), -1 with last_error.");
  module.def("connected", [] { return g_connected.load(); },
             "Whether the device is connected now (the library reconnects by itself).");
  module.def("losses", [] { return g_losses.load(); }, "Losses reported since the import.");
  module.def("serial_number", [] { return std::string(RHEOGetSerialNumber()); });
  module.def("model", [] {
    // Zeroed first, so a model the library leaves unfilled reads as an empty string.
    MODEL_INFORMATION info = {};
    RHEOGetDeviceInformation(&info);
    return Field(info.szModel, sizeof info.szModel);
  });
  module.def(
      "model_code",
      []() -> py::object {
        MODEL_INFORMATION_EX info = {};
        bool ok;
        {
          py::gil_scoped_release release;
          ok = GetModelInfo(&info);
        }
        if (!ok) return py::none();
        // The code goes out as bytes at its full field width, zero bytes included, with no
        // decoding. None and the tuple are Python objects, so both are built only after the GIL is
        // back.
        return py::make_tuple(py::bytes(info.szModelCode, sizeof info.szModelCode),
                              static_cast<int>(info.nSerialNumber),
                              static_cast<int>(info.nSerialGroup));
      },
      "(model code bytes, serial number, serial group), or None for a device without a block.");
  module.def(
      "hw_info",
      []() -> py::object {
        HW_INFORMATION_EX info = {};
        bool ok;
        {
          py::gil_scoped_release release;
          ok = GetHWInfo(&info);
        }
        if (!ok) return py::none();
        return py::make_tuple(static_cast<int>(info.nHWInfo1), static_cast<int>(info.nHWInfo2),
                              static_cast<int>(info.nHWInfo3));
      },
      "The three hardware values, or None for a device without a block.");
  module.def(
      "link_id",
      [] {
        // Held to the end of the lambda, which is fine because the result is a plain int: pybind11
        // makes the Python object from it after the GIL is retaken.
        py::gil_scoped_release release;
        return static_cast<int>(GetLinkID());
      },
      "The device's link id; 0 when no device answered (or while output runs).");
  module.def("unclassified_bytes", [] { return GetUnclassifiedDeviceBytes(); });
  module.def("device_underruns", [] { return GetDeviceUnderruns(); },
             "Underruns the device's status reports counted in the current or last output.");
  module.def(
      "send_dac",
      [](int code) {
        py::gil_scoped_release release;
        return DACSendStaticValue(code);
      },
      py::arg("code"), "DACSendStaticValue: bytes written (64 = sent).");
}
