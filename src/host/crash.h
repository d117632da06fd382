// The crash report written when the host fails: "crash.txt" in the working
// directory, or the standard error stream when that cannot be written.
#pragma once

#include <cstddef>

struct SysFault;

// Installs the crash filter for the whole process. Main thread, first thing.
void hx_crash_install();
// The report of a fault into `buf` (terminated); its length. Allocates
// nothing and takes no lock.
std::size_t hx_crash_format(const SysFault& fault, char* buf, std::size_t size);
// What the host does with a fault contained in a plugin call: one log line
// naming the plugin, the fault and where it happened, and the report
// appended to "crash.txt".
void hx_crash_plugin_fault(const char* plugin, const SysFault& fault);
