// The GTK main thread: the thread that builds and runs the shell. Work for it is posted from
// any thread and runs inside its event loop, in the order it was posted from one thread.
//
// Thread safety: post_to_main_thread and on_main_thread may be called from any thread;
// mark_main_thread once, by the main thread, before anything is posted.
#pragma once

#include <functional>

namespace quillory::shell {

void mark_main_thread();
bool on_main_thread();
void post_to_main_thread(std::function<void()> work);

}  // namespace quillory::shell
