#include "agent_main.h"
#include "app_info.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The window and tray live in a module of their own, so that a headless
// agent never maps Qt's GUI libraries: next to the executable in a build,
// under lib/lumetra once installed.
DesktopEntry loadDesktop(std::string& error)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        error = "cannot find the executable's folder";
        return nullptr;
    }
    std::string folder(self, size_t(length));
    folder.erase(folder.rfind('/'));
    for (const std::string& candidate :
         {folder + "/lumetra-desktop.so", folder + "/../lib/lumetra/lumetra-desktop.so"}) {
        if (::access(candidate.c_str(), R_OK) != 0)
            continue;
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            error = ::dlerror();
            return nullptr;
        }
        if (auto entry = reinterpret_cast<DesktopEntry>(::dlsym(module, desktopEntryName)))
            return entry;
        error = candidate + " has no entry point";
        return nullptr;
    }
    error = "lumetra-desktop.so is not installed";
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    // As ssh-agent does: no other process of this user (a compromised
    // renderer among them) may read or write the agent's memory, where the
    // pairing token and the browsers' passes live, even where ptrace is
    // open to the same user.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A print's buffers (a 14 MB body, a drawn document) are mapped on
    // their own and returned when freed: a fixed threshold keeps the
    // allocator from raising it after the first large free and keeping the
    // next ones in its heap.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    bool headless = false;
    bool autostart = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--version") {
            std::printf("lumetra %s\n", qPrintable(AppInfo::version()));
            return 0;
        }
        if (arg == "--help") {
            std::printf("Usage: lumetra [--headless] [--autostart] [--version]\n"
                        "  --headless   run the agent without window or tray\n"
                        "  --autostart  mark a start at login\n");
            return 0;
        }
        if (arg == "--headless")
            headless = true;
        else if (arg == "--autostart")
            autostart = true;
        else {
            std::fprintf(stderr, "lumetra: unknown argument %s (see --help)\n", argv[i]);
            return 2;
        }
    }

    // Without a display the desktop agent cannot show anything: it serves
    // headless rather than failing. So it does when its window cannot be
    // loaded.
    if (!headless && hasDisplay()) {
        std::string error;
        if (const DesktopEntry desktop = loadDesktop(error))
            return desktop(argc, argv, autostart);
        std::fprintf(stderr, "lumetra: the window could not be loaded (%s); running without it.\n", error.c_str());
    }
    QCoreApplication app(argc, argv);
    return runAgent(app, {autostart, {}, {}});
}
