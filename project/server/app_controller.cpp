#include "project/server/app_controller.h"

#include "os/log.h"
#include "os/os.h"
#include "os/paths.h"
#include "project/server/power_controller.h"

#include <string>
#include <unistd.h>

AppController::AppController()
    : _power(nullptr)
{
    os::AtExitFunction(OnExit, this);
}

AppController::~AppController()
{
    os::log("Server:: App controller Destructor");
}

void AppController::StartApp(char** argv, void* /*context*/)
{
    // The program's path is a unit path: under a host root it lies below it.
    std::string program = os::fixed_path(argv[0]);
    execv(program.c_str(), argv);
}

void AppController::StartClientApp(char** argv)
{
    os::log("Server:: StartClientApp");
    os::StartApp(argv, StartApp, this, true);
    if (_power)
        _power->SetClientRunning(true);
}

void AppController::OnExit(void* context)
{
    AppController* self = static_cast<AppController*>(context);
    if (self->_power)
        self->_power->SetClientRunning(false);
}
