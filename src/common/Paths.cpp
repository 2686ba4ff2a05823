#include "common/Paths.h"

namespace tallowmere {

namespace {
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

std::string joinPath(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (component.empty()) return base;
    const bool baseSlash = base.back() == '/';
    const bool componentSlash = component.front() == '/';
    if (baseSlash && componentSlash) return base + component.substr(1);
    if (baseSlash || componentSlash) return base + component;
    return base + "/" + component;
}

std::string lastPathComponent(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string pathExtension(const std::string& path) {
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string parentPath(const std::string& path) {
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

std::string absolutePath(const std::string& path, const std::string& workingDirectory) {
    if (!path.empty() && path.front() == '/') return path;
    return joinPath(workingDirectory, path);
}

}  // namespace tallowmere
