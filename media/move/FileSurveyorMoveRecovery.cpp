#include <boost/filesystem/operations.hpp>

#include "media/store/FileSurveyor.h"
#include "media/move/FolderDeletion.h"
#include "media/move/FolderIdentity.h"
#include "media/move/MainFolderMoveRecord.h"
#include "platform/Log.h"

namespace fs = boost::filesystem;

namespace {

// Everything in folder; the folder itself too unless keepFolder.
bool EmptyOrRemove(const fs::path& folder, bool keepFolder)
{
    if (!keepFolder)
        return CFileSurveyor::DeleteDirectory(folder, true) == 0;
    boost::system::error_code ec;
    bool removed = true;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        boost::system::error_code entry;
        fs::remove_all(it->path(), entry);
        removed = removed && !entry;
    }
    return removed && !ec;
}

void RemovePartialCopy(const fs::path& current, const CMainFolderMoveRecord& record)
{
    if (FoldersOverlap(current, record.m_To)) {
        CKRLog::LogData("Main folder move to " + record.m_To.string() +
                        " was cut short; it overlaps the main folder, so nothing is removed");
        return;
    }
    CKRLog::LogData("Main folder move to " + record.m_To.string() +
                    " was cut short before the switch; the main folder stays " + current.string() +
                    " and the partial copy is removed");
    if (CFileSurveyor::IsDirectory(record.m_To) && !EmptyOrRemove(record.m_To, record.m_bTargetExisted))
        CKRLog::LogData("Main folder move: the partial copy could not be removed whole: " + record.m_To.string());
}

// The copy was complete and synced before the setting named it, so the old tree is what the
// move had left to delete; nothing goes while the folder in force is not there. False when
// nothing is to be deleted.
bool OldTreeIsLeft(const fs::path& current, const CMainFolderMoveRecord& record)
{
    boost::system::error_code ec;
    if (!fs::exists(fs::symlink_status(record.m_From, ec)))
        return false;
    if (!CFileSurveyor::IsDirectory(current) || FoldersOverlap(current, record.m_From)) {
        CKRLog::LogData("Main folder move to " + current.string() +
                        " was cut short after the switch; the old folder " + record.m_From.string() +
                        " is left in place");
        return false;
    }
    CKRLog::LogData("Main folder move to " + current.string() +
                    " was cut short after the switch; the rest of the old folder " + record.m_From.string() +
                    " is deleted");
    return true;
}

// The end of the old tree's deletion; a stopped one keeps the record for the next start.
void OldTreeDeletionEnded(const fs::path& from, TreeDeletion result)
{
    if (result == TreeDeletion::eStopped) {
        CKRLog::LogData("Main folder move: deleting the old folder " + from.string() +
                        " stopped; the next start goes on with it");
        return;
    }
    // The record goes before the line, so that the line tells what is on disk.
    CMainFolderMoveRecord::Remove();
    if (result == TreeDeletion::eDone)
        CKRLog::LogData("Main folder move: the old folder " + from.string() + " is gone");
    else
        CKRLog::LogData("Main folder move: the old folder could not be deleted whole: " + from.string());
}

} // namespace

void CFileSurveyor::FinishInterruptedMove() { CleanUpInterruptedMove(false); }

void CFileSurveyor::StartInterruptedMoveCleanup() { CleanUpInterruptedMove(true); }

void CFileSurveyor::StopInterruptedMoveCleanup() { m_OldTreeDeletion.Stop(); }

void CFileSurveyor::CleanUpInterruptedMove(bool inBackground)
{
    CMainFolderMoveRecord record;
    if (!CMainFolderMoveRecord::Load(record))
        return;
    const fs::path current = GetMainFolder();
    if (IsSameFolder(current, record.m_To)) {
        if (OldTreeIsLeft(current, record)) {
            const fs::path from = record.m_From;
            const auto ended = [from](TreeDeletion result) { OldTreeDeletionEnded(from, result); };
            if (!inBackground || !m_OldTreeDeletion.Start(from, ended))
                ended(DeleteFolderTree(from, nullptr));
            return;
        }
    } else if (IsSameFolder(current, record.m_From)) {
        RemovePartialCopy(current, record);
    } else {
        CKRLog::LogData("Main folder move from " + record.m_From.string() + " to " + record.m_To.string() +
                        " was cut short, and neither is the main folder now; nothing is removed");
    }
    CMainFolderMoveRecord::Remove();
}
