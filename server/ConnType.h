#pragma once

// The kind of a device connection, sent as "syncthread" in the handshake.
enum ConnType : int {
    eConnBrowse = 0,
    eConnSync = 1,
    eConnGui = 2,
    eConnPending = 3
};
