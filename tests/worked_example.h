// The 116-byte recording of four records that the dump is defined by, and
// its dump, for the tests of every layer.
#pragma once

#include <string>

#include "recording_builder.h"

namespace kumv::testing {

// An event, a foreign record of length 12, an event-type record of length 40,
// and an event of code 1.
inline RecordingBuilder workedExample() {
  RecordingBuilder recording;
  recording.event({7, 3, 1500, 12, 250, 40}).record(5, 12, 4).record(1, 40, 32);
  recording.event({7, 1, 0, 12, 640, 40});
  return recording;
}

inline const std::string kWorkedExampleDump =
    "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.\n"
    "MNV0103I: Skipping record 2 of type 5 and length 12.\n"
    "MNV0105W: Skipping record 3 of type 1 and length 40.\n"
    "+0000640, TID=7, Evt=1, Prio=12, Dwell=0, Mill=40.\n"
    "MNV0102I: End of File has been reached while reading the Monivex Recording file.\n"
    "MNV0101I: Analysis completed on 4 records.\n";

inline const std::string kBanner = "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03";

// What a run writes before and after the analysis of `fileName`.
inline std::string openingLines(const std::string& fileName) {
  return kBanner + " analysing: " + fileName + "\n\n\n";
}
inline const std::string kClosingLines = "\n\n" + kBanner + " analysis completed.\n";

// A run's whole output around what the analysis of `fileName` writes.
inline std::string framed(const std::string& fileName, const std::string& analysis) {
  return openingLines(fileName) + analysis + kClosingLines;
}

}  // namespace kumv::testing
