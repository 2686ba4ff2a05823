#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tallowmere {

// What an item without a target does: the application or the focused view carries it out.
enum class StandardAction {
    none,       // the item has a target of its own (`MenuItem::run`)
    about,      // the desktop's standard about dialog
    hide,       // hides (minimises) the application's window
    terminate,  // asks the application to terminate; the owner's termination rules decide
    undo,
    cut,
    copy,
    paste,
    selectAll,
};

// One item of a menu, or a separator.
struct MenuItem {
    bool separator = false;
    std::string title;
    // The action's name (e.g. "zoomIn"): how the platform names the item's command.
    std::string action;
    // One character used with the desktop's primary modifier; empty for none.
    std::string keyEquivalent;
    StandardAction standardAction = StandardAction::none;
    // The target's action, run on the main thread; for items with a standard action, empty.
    std::function<void()> run;

    static MenuItem separatorItem() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

// A top-level menu of the menu bar and its items, in order.
struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

}  // namespace tallowmere
