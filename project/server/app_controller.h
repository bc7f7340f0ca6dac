#pragma once
// AppController: builds the server's drivers and controllers in a fixed
// order, owns them for the life of the process and hands out pointers to
// them. It also starts the unit's other programs for main, as fatal children.

class PowerController;

class AppController {
public:
    AppController();
    virtual ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Starts argv[0] with the arguments argv as a fatal child (its end ends
    // the server) and tells the power manager that a client program runs.
    virtual void StartClientApp(char** argv);

    PowerController* GetPowerController() const { return _power; }

private:
    // Runs in the forked child: replaces it with the program.
    static void StartApp(char** argv, void* context);
    // At process exit: no client program runs any more.
    static void OnExit(void* context);

    PowerController* _power;
};
