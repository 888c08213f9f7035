/*
 * Readies standard output, then answers the exit status of one run.
 */
#include "kumv/run_driver.h"
#include "platform/standard_output.h"

int main(int argc, char** argv) {
  kumv::platform::prepareStandardOutput();
  return kumv::runProgram(argc, argv);
}
