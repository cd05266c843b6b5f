// Makes every allocation of the calling thread through operator new fail (std::bad_alloc) while
// an object of FailingAllocations lives, for tests that an export survives running out of memory.
// A test executable that uses it gets this file's replacement of the global operator new.
#pragma once

namespace orvtest {

class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace orvtest
