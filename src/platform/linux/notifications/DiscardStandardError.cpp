#include "platform/linux/notifications/DiscardStandardError.h"

#include <fcntl.h>
#include <unistd.h>

namespace tallowmere {

void discardStandardError() {
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing < 0) return;
    ::dup2(nothing, STDERR_FILENO);
    ::close(nothing);
}

}  // namespace tallowmere
