#pragma once

#include <string>

namespace tallowmere {

// Joins two path pieces with exactly one slash between them.
std::string joinPath(const std::string& base, const std::string& component);
// The extension of the last path component without its dot ("app" for "/x/Tallowmere.app/").
std::string pathExtension(const std::string& path);
// The path without its last component ("/a/b" for "/a/b/c"); "/" for a top-level item.
std::string parentPath(const std::string& path);
// The last path component.
std::string lastPathComponent(const std::string& path);
// `path` as an absolute path: a relative one is taken against `workingDirectory`.
std::string absolutePath(const std::string& path, const std::string& workingDirectory);

}  // namespace tallowmere
