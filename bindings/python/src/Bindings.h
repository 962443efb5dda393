// The parts of the extension module _rheo, one per area of the public API. Each registers its
// functions on the module. The module is a thin layer: it releases the GIL around every export
// that can block, turns buffers into numpy arrays and reports failures as the library does
// (None or False); the Python package around it turns those into exceptions.
#ifndef RHEO_PYTHON_BINDINGS_H
#define RHEO_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include <cstring>

void RegisterDevice(pybind11::module_& module);
void RegisterLoaders(pybind11::module_& module);
void RegisterOutput(pybind11::module_& module);
void RegisterRecords(pybind11::module_& module);
void RegisterStrips(pybind11::module_& module);
void RegisterNames(pybind11::module_& module);

// A text of a record (header, label, annotation), at most width bytes, as a Python str. WFDB
// texts have no declared encoding and real headers hold bytes above 127 (0xB0 for a degree
// sign): each byte is taken as its Latin-1 character, so every text decodes and keeps its bytes.
inline pybind11::str Latin1(const char* text, size_t width) {
  PyObject* decoded =
      PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(strnlen(text, width)), nullptr);
  if (decoded == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(decoded);
}

// Keeps the kind and reason (RHEOGetLastErrorCode, RHEOGetLastError) of the export just called,
// for the package's last_refusal(): the library's own would be replaced by the next export the
// binding calls itself (a header freed). Called right after each export that can refuse.
void KeepRefusal();
// Keeps "no reason" instead: after a record-library export that states none of its own
// (WFDBReadHeader, WFDBLoadAnnotation), the library's last refusal is an earlier call's.
void ForgetRefusal();

// Called by the connection callback: the device is gone, so the running output ends by loss.
void MarkOutputLost();

#endif  // RHEO_PYTHON_BINDINGS_H
