#include "selection/workers.hpp"

#include <sched.h>

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"

namespace quillmatch_core {

namespace {

// The processors in an affinity mask of room for `processors` of them, or 0 when the mask is too
// small for the system's (or cannot be read at all).
std::size_t count_affinity(std::size_t processors) noexcept {
    cpu_set_t* const set = CPU_ALLOC(processors);
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(processors);
    const int status = sched_getaffinity(0, bytes, set);
    const std::size_t count = status == 0 ? static_cast<std::size_t>(CPU_COUNT_S(bytes, set)) : 0;
    CPU_FREE(set);
    return count;
}

}  // namespace

// As os.process_cpu_count() counts them: the affinity mask, grown until it holds the system's
// (the kernel refuses a mask smaller than its own), and the processors online when it cannot be
// read.
std::size_t available_processors() noexcept {
    for (std::size_t processors = 1024; processors <= (std::size_t{1} << 20); processors *= 2) {
        if (const std::size_t count = count_affinity(processors); count > 0) return count;
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

namespace selection::detail {

void run_on_threads(std::size_t threads, ThreadTask task, void* context) {
    Vector<std::exception_ptr> failures(threads);
    const auto run = [&](std::size_t thread) noexcept {
        try {
            task(context, thread);
        } catch (...) {
            failures[thread] = std::current_exception();
        }
    };
    Vector<std::thread> started;
    started.reserve(threads - 1);
    std::size_t next = 1;
    for (; next < threads; ++next) {
        try {
            started.emplace_back(run, next);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the calling thread runs the rest
        }
    }
    run(0);
    for (std::size_t thread = next; thread < threads; ++thread) run(thread);
    for (std::thread& thread : started) thread.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace selection::detail

}  // namespace quillmatch_core
