// Threads of the command layer: a pool of blocking worker threads for everything that
// touches documents, child programs or the network, and the way back to the main loop.
#pragma once

#include <functional>

namespace tarvik::shell {

// Runs the function on the thread of the default GLib main context, from a later
// iteration of its loop (never inside the caller). Safe from any thread.
void post_to_main(std::function<void()> fn);

// Runs the function on a blocking worker thread. The pool grows on demand up to a
// bound that leaves room for long waits (a sign-in holds a worker for minutes).
void spawn_blocking(std::function<void()> fn);

}  // namespace tarvik::shell
