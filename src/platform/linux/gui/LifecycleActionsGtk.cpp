#include "platform/linux/gui/LifecycleActionsGtk.h"

#include <functional>

#include "host/TallowmereWindow.h"

namespace tallowmere {

namespace {

using Command = void (TallowmereWindow::*)();

struct ActionTarget {
    std::weak_ptr<TallowmereWindow> host;
    Command command;
};

gboolean runCommand(gpointer data) {
    const auto* target = static_cast<ActionTarget*>(data);
    if (const auto host = target->host.lock()) ((*host).*(target->command))();
    return G_SOURCE_REMOVE;
}

void activated(GSimpleAction*, GVariant*, gpointer data) {
    const auto* target = static_cast<ActionTarget*>(data);
    g_idle_add_full(G_PRIORITY_DEFAULT, runCommand, new ActionTarget(*target),
                    [](gpointer copy) { delete static_cast<ActionTarget*>(copy); });
}

void addAction(GtkApplication* application, const char* name, std::weak_ptr<TallowmereWindow> host, Command command) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect_data(action, "activate", G_CALLBACK(activated), new ActionTarget{std::move(host), command},
                          [](gpointer data, GClosure*) { delete static_cast<ActionTarget*>(data); },
                          static_cast<GConnectFlags>(0));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
    g_object_unref(action);
}

}  // namespace

void addLifecycleActionsGtk(GtkApplication* application, std::weak_ptr<TallowmereWindow> host) {
    addAction(application, "background-access", host, &TallowmereWindow::openBackgroundSettings);
    addAction(application, "uninstall", std::move(host), &TallowmereWindow::uninstallApplication);
}

void removeLifecycleActionsGtk(GtkApplication* application) {
    g_action_map_remove_action(G_ACTION_MAP(application), "background-access");
    g_action_map_remove_action(G_ACTION_MAP(application), "uninstall");
}

}  // namespace tallowmere
