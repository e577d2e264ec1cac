// vellix: the window program. One copy runs per user; a second start brings
// the running one forward and ends.
#include "platform/BuildVersion.h"
#include "screens/VlxScreenFactory.h"
#include "shell/VlxAppMgr.h"
#include "shell/VlxSingleInstance.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr char InstanceName[] = "Vellix.WND{5A1C7E20-94B3-4f8e-A6D2-1B7C3E9F0A44}";
}

int main(int argc, char** argv) {
    // Handled before the instance check, so --version answers even while another copy is running.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("vellix %s\n", build::VersionLine);
            return 0;
        }
        std::fprintf(stderr, "vellix takes no arguments; its settings are in the configuration "
                             "store (vellix-cli config).\n");
        return 64;
    }
    VlxSingleInstance instance(InstanceName);
    HResult checked;
    switch (instance.Check(checked)) {
    // For the user a second start has succeeded, hence exit code 0.
    case VlxSingleInstance::Outcome::AnotherRunning:
        return 0;
    case VlxSingleInstance::Outcome::Failed:
        std::fprintf(stderr, "vellix: cannot make sure it runs only once (0x%08x).\n",
                     checked.code());
        return static_cast<int>(checked.code());
    case VlxSingleInstance::Outcome::First:
        break;
    }

    VlxAppMgr::Options options;
    options.panelFactory = &VlxScreenFactory::create;
    auto manager = std::make_unique<VlxAppMgr>(std::move(options));
    int exitCode = 0;
    const HResult started = manager->initialisePhase1();
    if (started.succeeded()) {
        // The listener keeps a plain pointer to the manager, so the manager must outlive the
        // listening. A failure to listen is ignored: the program then runs without being raised by
        // later starts.
        VlxAppMgr* raised = manager.get();
        instance.Listen([raised] { raised->raiseWindow(); }).ignore();
        exitCode = manager->run();
    } else {
        std::fprintf(stderr, "vellix: cannot open its window (0x%08x). Is a display available?\n",
                     started.code());
        exitCode = 1;
    }
    // Must come before the manager is destroyed, or a second start could call raiseWindow on a
    // freed object.
    instance.StopListening();
    manager.reset();
    return exitCode;
}
