#include "host/TallowmereWindow.h"

namespace tallowmere {

// Filled in by the lifecycle flows.
void TallowmereWindow::openBackgroundSettings() {}

void TallowmereWindow::uninstallApplication() {}

}  // namespace tallowmere
