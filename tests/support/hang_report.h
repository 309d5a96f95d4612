#pragma once
// What a process that did not end was doing, told before it is ended: a hang seen once under
// load is then read from the test's output instead of being guessed at.
#include <string>

namespace harness {

// Each thread of the process: the code it is at and the code addresses on its stack, as
// module+offset: `addr2line -f -e MODULE` of the offset plus the module's image base (objdump -p)
// names the function and line.
std::string DescribeProcess(unsigned long pid);

// The last `count` lines of a text, each indented, CRs left out.
std::string LastLines(const std::string& text, int count);

}  // namespace harness
