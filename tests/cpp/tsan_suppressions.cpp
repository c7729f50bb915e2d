// What ThreadSanitizer leaves out of its reports when the tests run under
// it (it reads this hook at start; other builds never call it).
//
// oneTBB, the query pool, is not built with the sanitizer: its own
// synchronisation is invisible to it, so the memory its threads free and
// compare looks unsynchronised. Calls that the library makes are ignored;
// the code of this project that runs on its threads is still checked.
// A task queued with enqueue (the pool's workers kept warm) reaches a worker
// through the same unseen synchronisation, so the task object the caller
// built looks raced by the worker that runs it.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n"
         "race:oneapi/tbb/task_arena.h\n";
}
