// The C++ part of the Python module kumv: reading events into numpy arrays
// and summarising recordings, each with the interpreter's lock released
// while the scan runs. The Python part (kumv/__init__.py) gives it its
// public shape.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "kumv_python/event_buffer.h"
#include "kumv_python/event_reading.h"
#include "kumv_python/python_source.h"
#include "kumv_python/summary_state.h"
#include "kumv_stats/input/summarise_recording.h"
#include "platform/progress_support.h"

namespace py = pybind11;
using kumv::python::EventBuffer;
using kumv::python::EventReading;
using kumv::python::EventRow;
using kumv::python::SummaryState;

namespace {

// Text for Python: names are the system's bytes, which need not be UTF-8;
// such bytes come through as os.fsdecode gives them, and back again.
py::str pythonText(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::list pythonLines(const std::vector<std::string>& lines) {
  py::list out;
  for (const std::string& line : lines) out.append(pythonText(line));
  return out;
}

// Raises OSError (FileNotFoundError and the like by its code) for a file
// that could not be opened.
[[noreturn]] void raiseOpenError(kumv::platform::ErrorCode code, const std::string& path) {
  const py::object error =
      py::module_::import("builtins")
          .attr("OSError")(code, kumv::stats::errorText(code), pythonText(path));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The rows of a buffer as a numpy array that owns them.
py::array arrayOf(EventBuffer& buffer) {
  const std::size_t count = buffer.size();
  EventRow* rows = buffer.release();
  if (rows == nullptr) throw std::bad_alloc();
  const py::capsule owner(rows, [](void* block) { std::free(block); });
  return py::array(py::dtype::of<EventRow>(), {count}, {sizeof(EventRow)}, rows, owner);
}

SummaryState parsed(const std::vector<std::string>& options) {
  SummaryState state;
  std::string error;
  if (!kumv::python::parseOptions(options, state, error)) throw py::value_error(error);
  return state;
}

// One recording read a batch at a time: from a path, through the system,
// or from a Python file object.
class EventStream {
 public:
  EventStream(const py::object& source, const std::string& name,
              const std::vector<std::string>& selection, std::uint64_t bytesLeft) {
    const SummaryState options = parsed(selection);
    kumv::python::OpenSource open;
    // A path comes as the system's bytes (os.fsencode), a file object as itself.
    if (py::isinstance<py::bytes>(source)) {
      const std::string path = source.cast<std::string>();
      const kumv::platform::FileApi& files = kumv::platform::systemFileApi();
      kumv::platform::OpenResult opened{};
      std::uint64_t size = 0;
      {
        // Opening a FIFO waits for its writer, which may be another thread.
        const py::gil_scoped_release unlocked;
        opened = files.openForReading(path.c_str());
        // No recording holds more events than 32-byte records.
        if (opened.ok && kumv::platform::regularFileSize(path.c_str(), size)) sizeHint_ = size / 32;
      }
      if (!opened.ok) raiseOpenError(opened.error, path);
      files.adviseSequential(opened.handle);
      open = {&files, opened.handle};
    } else {
      // What the object said it holds, when it could: room for the events
      // at once, rather than a block grown by moves.
      sizeHint_ = bytesLeft / 32;
      python_ = std::make_unique<kumv::python::PythonSource>();
      open = kumv::python::openPythonSource(*python_, source);
    }
    reading_ = std::make_unique<EventReading>(name, open, options.report.options.selection);
  }

  // At most `count` more events (all that are left with none); fewer only
  // at the end of the recording.
  py::array read(std::optional<std::size_t> count) {
    const std::size_t wanted = count.value_or(std::numeric_limits<std::size_t>::max());
    EventBuffer buffer;
    if (!count && sizeHint_ > 0) buffer.reserve(sizeHint_);
    if (carry_.size() > 0) {
      const std::size_t carried = std::min(carry_.size(), wanted);
      if (!buffer.makeRoom(carried)) throw std::bad_alloc();
      std::memcpy(buffer.append(carried), carry_.rows(), carried * sizeof(EventRow));
      std::memmove(carry_.rows(), carry_.rows() + carried,
                   (carry_.size() - carried) * sizeof(EventRow));
      carry_.resize(carry_.size() - carried);
    }
    // Read in batches, with the interpreter's signal handlers run between
    // them, so that an interrupt (Ctrl-C) stops a long read.
    constexpr std::size_t kBatch = std::size_t{1} << 18;
    bool read = true;
    while (read && buffer.size() < wanted && !reading_->ended()) {
      const std::size_t upTo = buffer.size() + std::min(kBatch, wanted - buffer.size());
      {
        const py::gil_scoped_release unlocked;
        read = reading_->read(buffer, upTo);
      }
      raiseSourceFailure();
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (!read) throw std::bad_alloc();
    if (buffer.size() > wanted) {
      // A run went past: its last events wait for the next batch.
      const std::size_t rest = buffer.size() - wanted;
      if (!carry_.makeRoom(rest)) throw std::bad_alloc();
      std::memcpy(carry_.append(rest), buffer.rows() + wanted, rest * sizeof(EventRow));
      buffer.resize(wanted);
    }
    return arrayOf(buffer);
  }

  bool ended() const { return reading_->ended() && carry_.size() == 0; }
  // Once ended: the damage, as kumv-stats words it, or None.
  py::object problem() const {
    if (!reading_->ended() || reading_->report().status == kumv::stats::InputStatus::clean) {
      return py::none();
    }
    return pythonText(reading_->report().problem);
  }

 private:
  void raiseSourceFailure() {
    if (python_ && python_->failure) {
      std::rethrow_exception(std::exchange(python_->failure, nullptr));
    }
  }

  std::unique_ptr<kumv::python::PythonSource> python_;
  std::unique_ptr<EventReading> reading_;
  EventBuffer carry_;
  std::size_t sizeHint_ = 0;
};

// The summaries of `sources` in order: paths (bytes) read `jobs` at once,
// file objects one after another, each named by `names`.
SummaryState summarise(const std::vector<py::object>& sources,
                       const std::vector<std::string>& names,
                       const std::vector<std::string>& options, unsigned jobs) {
  SummaryState state = parsed(options);
  std::vector<kumv::stats::Summary> inputs(sources.size());
  std::vector<std::string> paths;
  std::vector<std::size_t> pathAt;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (py::isinstance<py::bytes>(sources[i])) {
      paths.push_back(sources[i].cast<std::string>());
      pathAt.push_back(i);
    }
  }
  {
    const py::gil_scoped_release unlocked;
    std::vector<kumv::stats::Summary> read = kumv::python::summarisePaths(paths, state, jobs);
    for (std::size_t k = 0; k < read.size(); ++k) inputs[pathAt[k]] = std::move(read[k]);
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (py::isinstance<py::bytes>(sources[i])) continue;
    kumv::python::PythonSource source;
    const kumv::python::OpenSource open = kumv::python::openPythonSource(source, sources[i]);
    {
      const py::gil_scoped_release unlocked;
      kumv::BlockReader reader(*open.files, open.handle);
      inputs[i] = kumv::python::summariseStream(names[i], state, reader);
    }
    if (source.failure) std::rethrow_exception(source.failure);
  }
  kumv::python::addInputs(state, std::move(inputs));
  return state;
}

}  // namespace

PYBIND11_MODULE(_kumv, module) {
  module.doc() = "The C++ part of kumv: events and summaries of Monivex recordings.";
  PYBIND11_NUMPY_DTYPE(EventRow, record, offset, stamp, tid, evt, prio, dwell, mill);

  py::class_<EventStream>(module, "EventStream")
      .def(py::init<const py::object&, const std::string&, const std::vector<std::string>&,
                    std::uint64_t>(),
           py::arg("source"), py::arg("name"), py::arg("selection"), py::arg("bytes_left") = 0)
      .def("read", &EventStream::read, py::arg("count") = py::none())
      .def_property_readonly("ended", &EventStream::ended)
      .def_property_readonly("problem", &EventStream::problem);

  py::class_<SummaryState>(module, "SummaryState")
      .def(py::init([](const std::vector<std::string>& options) { return parsed(options); }),
           py::arg("options"))
      .def_readonly("options", &SummaryState::options)
      .def(
          "notes",
          [](const SummaryState& state, bool inputsAlone) {
            return pythonLines(kumv::python::runNotes(state, inputsAlone));
          },
          py::arg("inputs_alone") = false)
      .def("windows_beyond",
           [](const SummaryState& state) { return pythonText(kumv::python::windowsBeyond(state)); })
      .def("failed", &kumv::python::anInputFailed)
      .def("merge",
           [](SummaryState& whole, const SummaryState& part) {
             std::string error;
             if (!kumv::python::mergeStates(whole, part, error)) throw py::value_error(error);
           })
      .def("copy", [](const SummaryState& state) { return SummaryState(state); })
      .def("to_json",
           [](const SummaryState& state) {
             const py::gil_scoped_release unlocked;
             return kumv::python::jsonText(state);
           })
      .def("to_csv",
           [](const SummaryState& state) { return pythonText(kumv::python::csvText(state)); })
      .def("to_text",
           [](const SummaryState& state) { return pythonText(kumv::python::textReport(state)); })
      .def_static("from_json", [](const std::string& text) {
        SummaryState state;
        std::string error;
        bool read = false;
        {
          const py::gil_scoped_release unlocked;
          read = kumv::python::readJson(text, state, error);
        }
        if (!read) throw py::value_error(error);
        return state;
      });

  module.def("summarise", &summarise, py::arg("sources"), py::arg("names"), py::arg("options"),
             py::arg("jobs"));
}
