/*
 * Routes every output line into the string of the active CapturedOutput or else to standard
 * output, where one failed write stops all later writes.
 */
#include "kumv/write_line.h"

#include "platform/standard_output.h"

namespace kumv {
namespace {

std::string* captureTarget = nullptr;
bool outputFailed = false;

}  // namespace

void writeLine(std::string_view text) {
  if (captureTarget != nullptr) {
    captureTarget->append(text);
    captureTarget->push_back('\n');
    return;
  }
  if (outputFailed) return;
  if (!platform::writeStandardOutputLine(text)) outputFailed = true;
}

CapturedOutput::CapturedOutput() { captureTarget = &text_; }

CapturedOutput::~CapturedOutput() { captureTarget = nullptr; }

}  // namespace kumv
