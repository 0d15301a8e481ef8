// The threads of one call: how many the work pays for, and running a task on each of them, the
// calling thread among them. No thread outlives the call that started it.
#pragma once

#include <cstddef>
#include <utility>

namespace quillmatch_core::selection {

// A thread is started only for at least this much work (candidates scored, or pairs of a
// matrix): less costs more to start and join than it saves.
inline constexpr std::size_t work_per_thread = 8192;

// The threads that `work` units pay for, at most `workers` and at least 1.
constexpr std::size_t threads_for(std::size_t work, std::size_t workers) noexcept {
    const std::size_t paid = work / work_per_thread;
    if (paid <= 1 || workers <= 1) return 1;
    return paid < workers ? paid : workers;
}

namespace detail {
using ThreadTask = void (*)(void* context, std::size_t thread);
void run_on_threads(std::size_t threads, ThreadTask task, void* context);
}  // namespace detail

// Runs task(t) for every t below `threads`: t = 0 on the calling thread, each other on a thread
// started for it (or on the calling thread after the others, when the system gives no more
// threads). Returns once every task has ended. An exception that ends a task (an internal fault
// on any thread) is carried to the calling thread and thrown there, the first by task number,
// after all tasks have ended.
template <class Task>
void run_on_threads(std::size_t threads, Task&& task) {
    if (threads <= 1) {
        task(std::size_t{0});
        return;
    }
    auto* const context = &task;
    detail::run_on_threads(
        threads,
        [](void* erased, std::size_t thread) { (*static_cast<decltype(context)>(erased))(thread); },
        const_cast<void*>(static_cast<const void*>(context)));
}

}  // namespace quillmatch_core::selection
