#pragma once

// The server state as the web pages and the preferences reply show it.
enum eServerState : int {
    eServerReady = 0,       // media synchronisation on, no device syncing
    eServerSyncing = 1,     // at least one authorised sync connection
    eServerStopped = 2,     // media synchronisation off
    eServerLackOfSpace = 3, // a received file did not fit
    eServerBusy = 4,        // the main folder is being moved
    eServerStorageLost = 5  // the main folder is missing
};
