/*
 * Finds the unit's sources in the source model and switches between them. Each lookup walks the
 * root's children afresh; what is kept is the current id, its type and the settings element. A
 * switch looks the new id up first, then announces the old source's "off", stores the new id and
 * type, and announces the new "on". Construction restores the id alone, so the first switch, even
 * to the stored id, runs in full but without an "off".
 */
#include "project/server/source_controller.h"

#include "lib/menu/base_model.h"
#include "os/except.h"
#include "os/log.h"

namespace {
constexpr int kExceptionConfiguration = 6;
char g_no_name[] = "";
} // namespace

SourceController::SourceController(Base_Model* model)
    : _model(model)
    , _current_id(kNoSource)
    , _current_type(SourceTypeNone)
    , _setting(nullptr)
{
    Element* root = _model ? _model->GetRootElement() : nullptr;
    if (root)
        _setting = _model->GetChildWithName(root, "SettingSource");
    // Without the element or its property the current id stays kNoSource.
    int id = 0;
    if (_setting && _setting->GetIntProperty("SettingSourceid", &id))
        _current_id = static_cast<uint8_t>(id);
    else
        os::log("Error:: no stored current source");
}

SourceType SourceController::ConvertToTypeFromString(const char* name)
{
    SourceType type = SourceTypeNone;
    if (!source_type_from_name(name, &type)) {
        os::log("Error:: unknown source type %s", name ? name : "(none)");
        global_except_handler(kExceptionConfiguration, __PRETTY_FUNCTION__, __LINE__);
    }
    return type;
}

SourceType SourceController::TypeOf(Element* source)
{
    char* name = nullptr;
    source->GetStringProperty("type", &name);
    return ConvertToTypeFromString(name);
}

uint8_t SourceController::GetSourceCount()
{
    Element* root = _model ? _model->GetRootElement() : nullptr;
    // Only the model's own children: the settings it extends to are no sources.
    return root ? static_cast<uint8_t>(root->GetChildCount()) : 0;
}

Element* SourceController::FindSource(uint8_t id)
{
    Element* root = _model ? _model->GetRootElement() : nullptr;
    if (!root)
        return nullptr;
    int count = root->GetChildCount();
    for (int i = 0; i < count; ++i) {
        Element* source = root->GetChild(i);
        if (!source)
            continue;
        int value = 0;
        if (source->GetIntProperty("id", &value) && static_cast<uint8_t>(value) == id)
            return source;
        // A child that does not match gives its reference back here; the one returned keeps it for
        // the caller to release.
        source->Release();
    }
    return nullptr;
}

void SourceController::GetSourceInfo(uint8_t id, char** name, SourceType* type)
{
    Element* source = FindSource(id);
    if (!source) {
        *name = g_no_name;
        *type = SourceTypeNone;
        return;
    }
    *name = source->GetName() ? source->GetName() : g_no_name;
    *type = TypeOf(source);
    source->Release();
}

void SourceController::GetCurrentSourceType(SourceType* type)
{
    char* name = nullptr;
    GetSourceInfo(_current_id, &name, type);
}

void SourceController::Announce(uint8_t id, bool on, SourceType type)
{
    source_switch_event_args args(id, on, type);
    _on_source_switch.invoke(&args);
}

void SourceController::SwitchSource(uint8_t id)
{
    char* name = nullptr;
    SourceType type = SourceTypeNone;
    GetSourceInfo(id, &name, &type);
    if (type == SourceTypeNone)
        return;
    // The type test tells a repeat from the first switch after start: with stored id 3 and type
    // none, SwitchSource(3) goes on to the full path.
    if (id == _current_id && _current_type != SourceTypeNone) {
        Announce(id, true, _current_type);
        return;
    }
    if (_current_id != kNoSource && _current_type != SourceTypeNone)
        Announce(_current_id, false, _current_type);
    // Members change after the "off" and before the "on", so a handler asking for the current id
    // gets the old one during "off" and the new one during "on". A failed store is logged and the
    // switch still goes on.
    bool stored_id = _setting && _setting->SetIntProperty("SettingSourceid", id);
    bool stored_type = _setting && _setting->SetIntProperty("SettingSourcetype", type);
    if (!stored_id || !stored_type)
        os::log("Error:: current source %u not stored", static_cast<unsigned>(id));
    _current_id = id;
    _current_type = type;
    Announce(id, true, type);
}
