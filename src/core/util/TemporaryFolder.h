#pragma once

#include <QString>

#include <optional>

namespace TemporaryFolder {

// The system's temporary folder when it can be used: an absolute path of an existing, writable folder. Qt gives an
// empty path when TMPDIR names a missing folder, and a relative name joined to it would land in the working folder.
// Nothing when it cannot be used.
std::optional<QString> usable(const QString& path);
std::optional<QString> system();

} // namespace TemporaryFolder
