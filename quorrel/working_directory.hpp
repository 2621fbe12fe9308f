#pragma once
// getWorkingDirectoryFromPID(pid): a process's current working directory.

#include <napi.h>

namespace quorrel {

// Returns the working directory of the process `pid` (first argument, after
// ToNumber, 64-bit integer, low 32 bits as a signed pid) as a string, or null
// when the kernel reports no record or no path. Throws an Error whose message
// is strerror(errno) and whose own property `errno` is that number when the
// kernel refuses; lets the conversion's exception through.
// Runs on the JavaScript thread.
Napi::Value GetWorkingDirectoryFromPID(const Napi::CallbackInfo& info);

}  // namespace quorrel
