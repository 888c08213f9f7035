/*
 * Passes the command line to runStats and returns its result as the exit status.
 */
#include "kumv_stats/stats_run.h"

int main(int argc, char** argv) { return kumv::stats::runStats(argc, argv); }
