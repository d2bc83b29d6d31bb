/*
 * A background thread waits on a condition variable for at most the limit. The destructor sets
 * finished_ under the lock, wakes the thread and joins it. A scope that ends in time therefore
 * costs one thread, while a late one aborts the whole process with a message on stderr.
 */
#include "tests/support/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : thread_([this, what = std::move(what), limit] {
        std::unique_lock<std::mutex> g(lock_);
        // The predicate form handles spurious wakeups and a finished_ set before the wait began;
        // it returns false only when the limit passed with finished_ still false.
        if (!done_.wait_for(g, limit, [this] { return finished_; })) {
          std::fprintf(stderr, "%s did not return within %llds\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::abort();
        }
      }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> g(lock_);
    finished_ = true;
  }
  done_.notify_all();
  thread_.join();
}

}  // namespace testsupport
