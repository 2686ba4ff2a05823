#pragma once

#include <memory>

#include "platform/PlatformPorts.h"
#include "support/FakeChildProcesses.h"
#include "support/FakeDesktopOpener.h"
#include "support/FakeMainBundle.h"
#include "support/FakeMainLoop.h"
#include "support/FakeProcessEnvironment.h"
#include "support/FakeStandardStreams.h"
#include "support/FakeUserDefaults.h"

namespace tallowmere {

// The basic ports as fakes, with typed access for the test. The file system is left to the
// test: most file rules are best tested on real files in a temporary folder.
struct FakePlatform {
    std::shared_ptr<FakeProcessEnvironment> process = std::make_shared<FakeProcessEnvironment>();
    std::shared_ptr<FakeStandardStreams> streams = std::make_shared<FakeStandardStreams>();
    std::shared_ptr<FakeMainBundle> bundle = std::make_shared<FakeMainBundle>();
    std::shared_ptr<FakeChildProcesses> children = std::make_shared<FakeChildProcesses>();
    std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
    std::shared_ptr<FakeUserDefaults> defaults = std::make_shared<FakeUserDefaults>();
    std::shared_ptr<FileSystem> files;
    // Not one of the basic ports: the windowed host takes it through its own ports.
    std::shared_ptr<FakeDesktopOpener> opener = std::make_shared<FakeDesktopOpener>();

    PlatformPorts ports() const {
        return PlatformPorts{process, streams, bundle, files, children, loop, defaults};
    }
};

}  // namespace tallowmere
