#pragma once
// Snapshot files: the default name of a snapshot and the Save dialog that
// asks where it goes.

#include <QDateTime>
#include <string>

namespace output {

// "YYYYMMDD_HH-M-S.jpg" of the local time: minute and second unpadded.
std::string DefaultSnapshotName(const QDateTime& time);

// Shows the Save dialog for a JPEG snapshot in `folder`, proposing the
// default name of the current time; the chosen path, or "" on Cancel.
std::string AskSnapshotPath(const std::string& folder);

}  // namespace output
