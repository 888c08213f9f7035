// The numbered console messages and the platform error line.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_access.h"

namespace kumv {

// Messages without values, written as they stand.
inline constexpr std::string_view kMissingFileName =
    "MNV0001E: the <filename> parameter is missing.";
inline constexpr std::string_view kUnableToStart = "MNV0050E: Unable to start program execution.";
inline constexpr std::string_view kEndOfFile =
    "MNV0102I: End of File has been reached while reading the Monivex Recording file.";
inline constexpr std::string_view kReadFailed =
    "MNV0106E: Failed to read the next record in the recording file, coherence lost.";

// Formats are applied into a buffer of this size; longer texts are cut.
inline constexpr std::size_t kMessageBufferSize = 512;

// Each writes its formatted message with writeLine.
void writeInvalidSwitch(std::string_view argument);     // MNV0002E
void writeOpenFailed(std::string_view fileName);        // MNV0100E
void writeAnalysisCompleted(std::int64_t recordCount);  // MNV0101I
void writeSkippingRecord(std::int64_t recordNumber, std::int32_t type,
                         std::int32_t length);  // MNV0103I
void writeSkippingEventRecord(std::int64_t recordNumber, std::int32_t type,
                              std::int32_t length);  // MNV0105W
void writeSkipFailed(std::int32_t distance);         // MNV0104E

// Fills `buffer` with "Platform API Error: 0x%04X - %s." for `code`.
void formatPlatformError(platform::ErrorCode code, char (&buffer)[kMessageBufferSize]);

// Formats the platform error line for `code` and writes it.
void writePlatformError(platform::ErrorCode code);

}  // namespace kumv
