/*
 * Serves named parameters out of an XML model. The static accessors forward to the instance held
 * in _this, whose Get and Set take the lock, look up the parameter's element and let its
 * configtype decide how the untyped Param pointer is used. Both start from failure, so a null
 * Param, a missing parameter and an unknown type end in the same logged false.
 */
#include "lib/base/global_configs.h"

#include "lib/menu/xml_model.h"
#include "os/log.h"
#include "os/mutex.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

GlobalConfigs* GlobalConfigs::_this = nullptr;

namespace {

// Arrays are copied into the caller's buffer only up to this length, the
// largest array a model file can declare.
constexpr int kMaxArrayLength = XMLModel::kMaxArrayLength;

// The parameter's element and its "configtype", or null. The element is
// released by the caller.
Element* FindParameter(XMLModel* model, const char* name, char** type)
{
    Element* root = model->GetRootElement();
    if (!root || !name)
        return nullptr;
    Element* e = model->GetChildWithName(root, name);
    if (!e)
        return nullptr;
    // A missing or null type is refused here, so callers can compare it without a null check. The
    // element is released on this path because the caller gets none to release.
    if (!e->GetStringProperty("configtype", type) || !*type) {
        e->Release();
        return nullptr;
    }
    return e;
}

bool ArrayLength(Element* e, int* len)
{
    if (!e->GetIntProperty("arraylen", len)) {
        os::log("Server:: No Array len set");
        return false;
    }
    // A length of 0 or above the limit fails here, and the callers' && then skips the copy,
    // leaving Param untouched.
    return *len >= 1 && *len <= kMaxArrayLength;
}

} // namespace

GlobalConfigs::GlobalConfigs(const char* Path, StorageDriver* Storage)
    : _ConfigsLock(nullptr)
    , _SystemSettings(new XMLModel(Path, nullptr, nullptr, nullptr, nullptr, nullptr, Storage))
{
    // The model is loaded and the lock made before _this is set, because the accessors use both
    // once _this is non-null.
    _SystemSettings->LoadElements();
    _ConfigsLock = new os::mutex("System setting lock");
    _this = this;
}

GlobalConfigs::~GlobalConfigs()
{
    // Destroying an instance that a later one has replaced leaves the pointer to the newer one in
    // place.
    if (_this == this)
        _this = nullptr;
    delete _SystemSettings;
    delete _ConfigsLock;
}

bool GlobalConfigs::GetConfigParam(const char* ConfigName, void* Param)
{
    if (!_this) {
        os::log("Error:: Failed getting %s", ConfigName ? ConfigName : "(null)");
        return false;
    }
    return _this->Get(ConfigName, Param);
}

bool GlobalConfigs::SetConfigParam(const char* ConfigName, void* Param)
{
    return _this && _this->Set(ConfigName, Param);
}

bool GlobalConfigs::Get(const char* ConfigName, void* Param)
{
    os::mutex_guard lock(*_ConfigsLock);
    bool ok = false;
    char* type = nullptr;
    Element* e = Param ? FindParameter(_SystemSettings, ConfigName, &type) : nullptr;
    if (e) {
        if (strcmp(type, "string") == 0) {
            ok = e->GetStringProperty("value", static_cast<char**>(Param));
        } else if (strcmp(type, "bool") == 0) {
            ok = e->GetBoolProperty("value", static_cast<bool*>(Param));
        } else if (strcmp(type, "int") == 0) {
            ok = e->GetIntProperty("value", static_cast<int*>(Param));
            if (!ok)
                os::log("Error:: Faled getting int value");
        } else if (strcasecmp(type, "array") == 0) {
            int len = 0;
            ok = ArrayLength(e, &len) && e->GetByteArray("value", static_cast<uint8_t*>(Param), len);
        }
        e->Release();
    }
    if (!ok)
        os::log("Error:: Failed getting %s", ConfigName ? ConfigName : "(null)");
    return ok;
}

bool GlobalConfigs::Set(const char* ConfigName, void* Param)
{
    os::mutex_guard lock(*_ConfigsLock);
    bool ok = false;
    char* type = nullptr;
    Element* e = Param ? FindParameter(_SystemSettings, ConfigName, &type) : nullptr;
    if (e) {
        if (strcasecmp(type, "string") == 0) {
            // Only an element's name can be set; the element logs the refusal.
            ok = e->SetStringProperty("value", static_cast<char*>(Param));
        } else if (strcasecmp(type, "bool") == 0) {
            // Any non-zero byte is stored as true, so 1 and 2 have the same effect.
            ok = e->SetBoolProperty("value", *static_cast<uint8_t*>(Param) != 0);
        } else if (strcasecmp(type, "int") == 0) {
            ok = e->SetIntProperty("value", *static_cast<int*>(Param));
        } else if (strcasecmp(type, "array") == 0) {
            int len = 0;
            ok = ArrayLength(e, &len) && e->SetByteArray("value", static_cast<uint8_t*>(Param), len);
        }
        // Reached for an unknown type too, so the element from FindParameter is given back exactly
        // once.
        e->Release();
    }
    if (!ok)
        os::log("Error:: Failed setting %s", ConfigName ? ConfigName : "(null)");
    return ok;
}
