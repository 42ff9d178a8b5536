// Drives build/bin/brannic as the service does: one framed Request on its
// standard input, one framed ResponseEnvelope back on its standard output.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "brannic.pb.h"

namespace qx::bench {

class WorkerDriver {
 public:
  // Starts the worker with its standard error sent to /dev/null.
  explicit WorkerDriver(const std::string& program);
  ~WorkerDriver();
  WorkerDriver(const WorkerDriver&) = delete;
  WorkerDriver& operator=(const WorkerDriver&) = delete;

  // One exchange; nothing when the worker's output ended.
  std::optional<brannic::ResponseEnvelope> exchange(const brannic::Request& request);

 private:
  pid_t pid_ = -1;
  int to_worker_ = -1;
  int from_worker_ = -1;
};

}  // namespace qx::bench
