// The parts of the extension module _rheo, one per area of the public API. Each registers its
// functions on the module. The module is a thin layer: it releases the GIL around every export
// that can block, turns buffers into numpy arrays and reports failures as the library does
// (None or False); the Python package around it turns those into exceptions.
#ifndef RHEO_PYTHON_BINDINGS_H
#define RHEO_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

void RegisterDevice(pybind11::module_& module);
void RegisterLoaders(pybind11::module_& module);
void RegisterOutput(pybind11::module_& module);
void RegisterRecords(pybind11::module_& module);
void RegisterStrips(pybind11::module_& module);

// Called by the connection callback: the device is gone, so the running output ends by loss.
void MarkOutputLost();

#endif  // RHEO_PYTHON_BINDINGS_H
