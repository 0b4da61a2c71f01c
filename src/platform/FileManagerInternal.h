#pragma once
// Steps of the file operations that tests reach directly, because the file
// systems they run on never take these paths.
#include <QString>

namespace FileManagerInternal {

// Renames src to dst without replacing, for file systems that do not know
// RENAME_NOREPLACE: a hard link (which never replaces) and then the old name
// removed; folders (and file systems without hard links) are checked, then
// renamed. Returns 0 or an errno value (EEXIST when dst is taken).
int renameNoReplaceByLink(const QString& src, const QString& dst);

} // namespace FileManagerInternal
