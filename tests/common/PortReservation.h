#pragma once

namespace testing_support {

// Ports held against every other test program on this machine, of this run or of another
// checkout's: each is a lock on its own byte of one file in /tmp, which the kernel drops when
// the program ends. A program that cannot open that file holds nothing and is refused nothing.

// True when no other program holds the port; it is then held until this program ends.
bool ReservePort(int port);

} // namespace testing_support
