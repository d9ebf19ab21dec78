// Counting of a test program's allocations, to show that an operation
// allocates nothing. A test program that calls AllocationCount links in the
// counting replacement of the global operator new and delete (they live in
// the same object file, which the linker takes only then).
#pragma once

namespace testsupport {

// The number of operator new calls of the whole program so far (any thread).
int AllocationCount();

}  // namespace testsupport
