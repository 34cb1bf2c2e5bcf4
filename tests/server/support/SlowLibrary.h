#pragma once
#include <string>

namespace server_testing {

// A library in main whose move takes a few seconds: one device "Phone" with a 256 MiB sparse
// file and 2000 small photos (2002 files, 268442350 bytes). False when it cannot be made.
bool MakeSlowLibrary(const std::string& main);

} // namespace server_testing
