// The running process: its id, its standard error, its threads' names and stacks, and its end.
//
// Thread safety: may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/os/os_error.h"

namespace quillory::os {

// The id of this process.
uint32_t process_id();

// Writes every byte to standard error, continuing short writes and retrying interrupted ones.
// A reader that has gone (a closed pipe or socket) costs the bytes, not the process: SIGPIPE is
// held back on this thread during the write, and one that the write raised is taken back
// before the mask is restored (EPIPE then). With no standard error at all, EBADF.
OsResult<void> write_standard_error(std::string_view bytes);

// Runs work on a new thread whose stack holds stack_bytes and waits for it to end. An error
// when the thread cannot be made (work is then not run).
OsResult<void> run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& work);

// Names the calling thread for debuggers and `ps`: the kernel keeps the first 15 bytes.
OsResult<void> name_this_thread(std::string_view name);

// How many files the process may have open at once (its soft limit); 1024 when unknown or
// unlimited beyond what a count can say.
uint64_t open_file_limit();

// The machine's physical memory in bytes; 0 when unknown.
uint64_t physical_memory_bytes();

// Ends the process at once with the code: no exit handlers, no static destructors, no flush of
// stdio streams (flush them first).
[[noreturn]] void end_process_now(int code);

}  // namespace quillory::os
