#pragma once
#include <boost/filesystem/path.hpp>

// The durable note that a main-folder move is under way, kept beside the settings file from
// before the copy starts until the move has finished or its copy is removed again. A start
// that finds it knows that a move was cut short.
struct CMainFolderMoveRecord {
    boost::filesystem::path m_From;
    boost::filesystem::path m_To;
    // The new folder existed (empty) before the move, so a cleanup keeps the folder itself.
    bool m_bTargetExisted = false;

    // Written whole or not at all and synced; false, with the cause logged, when it was not.
    bool Save() const;
    // False when there is none; one that cannot be read is logged and removed.
    static bool Load(CMainFolderMoveRecord& record);
    // Logs a failure; nothing there is no failure.
    static void Remove();
};
