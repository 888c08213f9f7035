#include "kumv_python/python_source.h"

#include <cstring>

namespace py = pybind11;

namespace kumv::python {
namespace {

// What read() answers when the object raised: the scan notes a failed read,
// and the caller raises the object's own exception instead.
constexpr platform::ErrorCode kRaised = 0xFFFFFFFF;

PythonSource& sourceOf(platform::FileHandle handle) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle is the source's address.
  return *reinterpret_cast<PythonSource*>(handle);
}

platform::ReadResult readSource(platform::FileHandle handle, void* dest, std::size_t size) {
  PythonSource& source = sourceOf(handle);
  const py::gil_scoped_acquire locked;
  try {
    if (!source.readinto.is_none()) {
      py::memoryview view =
          py::memoryview::from_memory(dest, static_cast<py::ssize_t>(size), false);
      const py::object got = source.readinto(view);
      view.attr("release")();
      // None: a stream without bytes for now; there is no waiting here.
      if (got.is_none()) {
        throw py::value_error("the file object gave no bytes (a non-blocking stream)");
      }
      const auto count = got.cast<py::ssize_t>();
      if (count < 0 || static_cast<std::size_t>(count) > size) {
        throw py::value_error("the file object's readinto() answered a count out of range");
      }
      return {true, static_cast<std::size_t>(count), 0};
    }
    const py::object got = source.file.attr("read")(size);
    if (!py::isinstance<py::bytes>(got) && !py::isinstance<py::bytearray>(got)) {
      throw py::type_error("the file object's read() gave no bytes: open it in binary mode");
    }
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_Check(got.ptr())) {
      PyBytes_AsStringAndSize(got.ptr(), &data, &length);
    } else {
      data = PyByteArray_AsString(got.ptr());
      length = PyByteArray_Size(got.ptr());
    }
    const std::string_view bytes(data, static_cast<std::size_t>(length));
    if (bytes.size() > size) throw py::value_error("the file object's read() gave too many bytes");
    std::memcpy(dest, bytes.data(), bytes.size());
    return {true, bytes.size(), 0};
  } catch (...) {
    source.failure = std::current_exception();
    return {false, 0, kRaised};
  }
}

// A stream is read through, never moved on: what a skip passes over is read
// and dropped, so that any readable object serves.
platform::SkipResult skipSource(platform::FileHandle, std::uint64_t) {
  return {platform::SkipOutcome::notSeekable, 0, 0};
}

platform::OpenResult openNothing(const char*) { return {false, 0, 0}; }
void closeNothing(platform::FileHandle) {}
void adviseNothing(platform::FileHandle) {}
// No reading ahead on another thread: each read needs the interpreter.
bool notRegular(platform::FileHandle) { return false; }

const platform::FileApi kPythonFiles{openNothing,  readSource,    skipSource,
                                     closeNothing, adviseNothing, notRegular};

}  // namespace

OpenSource openPythonSource(PythonSource& source, const py::object& file) {
  source.file = file;
  source.readinto = py::getattr(file, "readinto", py::none());
  return {&kPythonFiles, reinterpret_cast<platform::FileHandle>(&source)};
}

}  // namespace kumv::python
