// A Python binary file object (an open file, a BytesIO, a stream from
// fsspec) read as a recording through the scan's file table: read() calls
// the object's readinto (or read) with the interpreter's lock taken, so
// that the scan itself runs without it.
#pragma once

#include <pybind11/pybind11.h>
#include <exception>

#include "kumv_python/event_reading.h"

namespace kumv::python {

struct PythonSource {
  pybind11::object file;
  pybind11::object readinto;  // None: the object has only read()
  // The exception the object raised, raised again once the scan is over.
  std::exception_ptr failure;
};

// The table and handle that read `file` through `source`, which must
// outlive them.
OpenSource openPythonSource(PythonSource& source, const pybind11::object& file);

}  // namespace kumv::python
