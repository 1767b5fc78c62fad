// What the system tells about the machine's memory and the process's share
// of it: small system files read whole (/proc/meminfo, the control group's
// files) and the process's limits of address space and data.
//
// Callers: shell/memory (the probe of the memory the machine can give).
// State: none.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

// The text of a small file of the system, such as /proc/meminfo (at most
// 64 KiB of it); false when it cannot be read.
bool machine_read_text(const std::string& path, std::string& text);

// The least of the process's limits of address space and data; the largest
// number when there is none.
std::uint64_t machine_process_limit();

}  // namespace vt
