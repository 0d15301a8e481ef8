// The one writer to standard error of the core's reports (faults, failed allocations): plain
// write(2) calls, no allocation, no stdio buffer.
#pragma once

#include <string_view>

namespace quillmatch_core {

// Writes all of `text`, retrying interrupted writes; a failed write drops the rest.
void write_to_standard_error(std::string_view text) noexcept;

}  // namespace quillmatch_core
