#pragma once
// The program's configuration parameters, read and written by name. They are
// the children of the root element of a configuration model ("/sys_config",
// "/sys_config_remote", "/sys_config_sxa"): each parameter is an element
// whose title is its name, with a string property "configtype" ("string",
// "bool", "int" or "array") and a property "value" of that kind; an "array"
// also has the int "arraylen". Values declared writable in the file live in
// the storage, so that a change survives a restart.
//
// One instance per program; its static accessors are registered with
// os::RegisterConfigGetSet and reached through os::GetConfigParam and
// os::SetConfigParam. Every access holds the instance's lock, so parameters
// may be used from any thread.

class StorageDriver;
class XMLModel;

namespace os {
class mutex;
}

class GlobalConfigs {
public:
    // Loads the model of Path (fatal when it is missing) over Storage (may be
    // null: then the file may hold no writable values) and becomes the
    // instance behind the static accessors. The owner ends the storage's
    // loading (SetNotVirgin) afterwards.
    GlobalConfigs(const char* Path, StorageDriver* Storage);
    ~GlobalConfigs();
    GlobalConfigs(const GlobalConfigs&) = delete;
    GlobalConfigs& operator=(const GlobalConfigs&) = delete;

    // Param points to a bool ("bool"), an int ("int"), a char* that receives
    // the model's own text ("string", not a copy), or a buffer of "arraylen"
    // bytes ("array"). The parameter name is matched in any case; the type
    // names "string", "bool" and "int" only in lower case, "array" in any
    // case. False when the parameter or its value cannot be read.
    static bool GetConfigParam(const char* ConfigName, void* Param);
    // Param points to a bool (its first byte counts), an int, or "arraylen"
    // bytes. Type names match in any case. String parameters cannot be
    // changed. False when nothing was stored: no such parameter, an unknown
    // type, a string, or a refused write.
    static bool SetConfigParam(const char* ConfigName, void* Param);

    XMLModel* GetModel() const { return _SystemSettings; }

private:
    bool Get(const char* ConfigName, void* Param);
    bool Set(const char* ConfigName, void* Param);

    os::mutex* _ConfigsLock;
    XMLModel* _SystemSettings;
    static GlobalConfigs* _this;
};
