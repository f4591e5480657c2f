#pragma once
// The one owner of the program's own background threads: a folder's listing
// and sorts, a read of the drive lists, the wait for an elevated start. Each
// is counted from its start to its end, and the program waits for them, with
// a bound, before its exit-time saves: after that the process's static
// objects go, and a thread still at work would run into them.
//
// What a thread reaches it takes by value or through shared state it co-owns
// (a guard the window empties when it goes); it never keeps a pointer to a
// window, nor to anything the test seams put in place for a while.
#include <chrono>
#include <functional>

namespace kdura {

// Runs work on a thread of its own, counted until work returns. false when no
// thread could be made: work has not run and nothing is counted.
bool start_background(std::function<void()> work);

// Waits until no background work runs, for timeout at most; false when some
// still runs (a read of a hung network mount).
bool wait_for_background(std::chrono::milliseconds timeout);

}  // namespace kdura
