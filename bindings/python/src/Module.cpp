// The extension module _rheo: the library's public API for the package rheo.
#include <rheo/rheo.h>

#include "Bindings.h"

PYBIND11_MODULE(_rheo, module) {
  module.doc() = "Low-level bindings of librheo; use the package rheo instead.";
  module.def("version", &RHEOGetVersion, "Library version, one byte per field, major first.");
  RegisterDevice(module);
  RegisterLoaders(module);
  RegisterOutput(module);
  RegisterRecords(module);
  RegisterStrips(module);
  RegisterNames(module);
}
