// Linked into every target: libFuzzer calls this once before the first input.

#include <oneapi/tbb/global_control.h>

// Several targets run side by side: the data-parallel pool of each gets two
// threads, enough to run its parallel paths.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
  return 0;
}
