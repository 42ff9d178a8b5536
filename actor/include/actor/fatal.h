// Ending the program on a state that cannot occur, and the completion handler
// every co_spawn of ours uses instead of dropping escaped exceptions.
#pragma once

#include <exception>
#include <string_view>

namespace qx::actor {

// Writes `message` and a newline to standard error in one write, then aborts.
[[noreturn]] void fatal(std::string_view message);

// Completion handler for co_spawn: an exception that escapes a spawned
// coroutine is a bug, so it ends the program with "<what>: <exception text>".
// A normal completion (and its value, if any) is ignored.
struct TerminateOnException {
  std::string_view what;

  template <class... Values>
  void operator()(std::exception_ptr error, Values&&...) const {
    if (error) fatal_with(error);
  }

 private:
  [[noreturn]] void fatal_with(std::exception_ptr error) const;
};

}  // namespace qx::actor
