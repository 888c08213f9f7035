// The one way out for every line of the program's output.
#pragma once

#include <string>
#include <string_view>

namespace kumv {

// Writes `text` and a line feed to standard output in one write, so the line
// is complete in a file or pipe before the run goes on. Once a write has
// failed, every later line is dropped silently.
void writeLine(std::string_view text);

// Sends the lines of the current scope to a string instead of standard
// output, for tests and the fuzzer. Scopes do not nest.
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace kumv
