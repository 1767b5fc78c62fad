// What the system tells about the machine's memory and the process's share
// of it: small system files read whole (/proc/meminfo, the control group's
// files) and the process's limits of address space and data.
//
// The cores the process may run on and how busy the machine is, for the
// thread counts of loading and drawing.
//
// Callers: shell/memory (the probe of the memory the machine can give),
// model/parallel and display/bands (how many threads to start).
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

// The cores the process may run on (its CPU affinity); the machine's cores
// when the affinity cannot be read; at least 1.
int machine_cores();

// The cores the machine keeps busy: its one-minute load average, rounded;
// 0 when it cannot be read.
int machine_busy_cores();

}  // namespace vt
