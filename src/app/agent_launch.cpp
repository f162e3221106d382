/*
 * Starts the agent's server and pairing check unless a running copy takes over, and turns later
 * show requests from other copies into main window requests.
 */
#include "agent_launch.h"

#include "app_services.h"
#include "local_print_server.h"
#include "login_item_manager.h"
#include "pairing_check.h"
#include "printer_manager.h"
#include "security_manager.h"
#include "single_instance.h"

AgentLaunch::AgentLaunch(AppServices& services, SingleInstance& instance, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_instance(instance)
{
}

bool AgentLaunch::run(const Options& options)
{
    if (m_instance.handOffToRunningCopy())
        return false;

    connect(&m_instance, &SingleInstance::showRequested, this, [this]() { m_services.requestMainWindow(); });
    m_services.server().start();
    m_services.pairingCheck().start();
    // A login launch without a token falls through and asks for the window; a launch by hand asks
    // for it either way.
    if (options.launchedAsLoginItem && m_services.securityManager().hasToken())
        return true;
    m_services.requestMainWindow();
    return true;
}

void AgentLaunch::becameActive()
{
    m_services.printerManager().refresh();
    m_services.loginItemManager().refresh();
}
