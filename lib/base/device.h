#pragma once
// Every hardware access object is a device: it carries a node name ("serial/0",
// set by the registry) and up to five friendly names by which other components
// look it up. A Driver is a device that reports events to one owner.

#include <stdint.h>

class device {
public:
    static constexpr int kNodeSize = 32;
    static constexpr int kMaxFriendlys = 5;
    static constexpr int kFriendlySize = 20;

    device();
    virtual ~device();
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    // The device kind as a constant text ("serial", "storage", ...).
    virtual const char* GetType() = 0;

    const char* get_node() const { return _node; }
    // Copies at most kNodeSize - 1 characters and always terminates.
    void set_node(const char* node);

    // Adds a name to the next free entry, cut to kFriendlySize - 1 characters.
    // A sixth name is refused (logged) and false returned.
    bool add_friendly_name(const char* name);
    // Entry n, or nullptr outside 0 .. get_num_friendlys() - 1.
    const char* get_friendly_name(int n) const;
    int get_num_friendlys() const { return _numfriendlys; }
    bool has_friendly_name(const char* name) const;

protected:
    char _node[kNodeSize];
    char _friendlys[kMaxFriendlys][kFriendlySize];
    int _numfriendlys;
};

// Event callback of a driver: the driver's own event code and the owner's context.
typedef void (*DriverEventCallback)(uint32_t code, void* context);

class Driver : public device {
public:
    Driver();
    Driver(DriverEventCallback cb, void* context);

    // No effect in the drivers of this system.
    virtual void Build(char* /*args*/, char** /*argv*/) { }

    void SetupCallback(DriverEventCallback cb, void* context);
    // Calls the owner's callback with (code, context) when both are set;
    // otherwise does nothing. Drivers call it from their own threads.
    void CallEvent(uint32_t code);

protected:
    DriverEventCallback _cbEvent;
    void* _Class;
};
