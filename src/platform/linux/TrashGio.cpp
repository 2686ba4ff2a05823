#include "platform/linux/TrashGio.h"

#include <gio/gio.h>

namespace tallowmere {

namespace {

class TrashGio final : public Trash {
public:
    Status moveToTrash(const std::string& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        const gboolean moved = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (moved) return success();
        ProgramError failure{"gio", error != nullptr ? error->code : 0,
                             error != nullptr && error->message != nullptr
                                 ? std::string(error->message)
                                 : "\u201c" + path + "\u201d could not be moved to the Trash."};
        if (error != nullptr) g_error_free(error);
        return failure;
    }
};

}  // namespace

std::shared_ptr<Trash> makeTrashGio() { return std::make_shared<TrashGio>(); }

}  // namespace tallowmere
