// The JobControl engine class: made by the package's JavaScript for one promise call and passed
// as the call's first argument; `abort()` asks the job to stop, `done` and `total` are its
// progress in frames. The record shares the control with the job, so either may outlive the
// other.
#pragma once

#include <cstdint>
#include <memory>

#include "core/common/job_control.h"

namespace gifsmith {

struct JobControlObject {
  static constexpr const char* kClassName = "JobControl";

  std::shared_ptr<JobControl> control = std::make_shared<JobControl>();

  static std::unique_ptr<JobControlObject> construct() { return std::make_unique<JobControlObject>(); }
  void abort() { control->requestStop(); }
  // Frames done so far, and in all (-1 while unknown).
  int32_t getDone() const { return static_cast<int32_t>(control->done()); }
  int32_t getTotal() const { return static_cast<int32_t>(control->total()); }
};

}  // namespace gifsmith
