/*
 * Looks up a display text by its English form and caches the converted result. One lock covers the
 * model, the language and the cache; set_language lets go of it before calling the handlers, which
 * come back into translate.
 */
#include "project/client/remote/locale_manager.h"

#include "lib/menu/base_model.h"
#include "project/client/remote/remote_text.h"

#include <string.h>

namespace {

// Indexed by Language, so the order must match the enum: 3 gives "spanish". The null at 0 stands
// for English, which has no property.
const char* const kProperties[] = { nullptr, "german", "dutch", "spanish", "italian", "french" };

} // namespace

locale_manager::locale_manager()
    : _handlers(&locale_update_event_handler::handle_locale_update_event)
    , _lock("locale_manager")
    , _model(nullptr)
    , _language(English)
{
}

const char* locale_manager::property_of(int index)
{
    if (index < 0 || index >= static_cast<int>(sizeof kProperties / sizeof kProperties[0]))
        return nullptr;
    return kProperties[index];
}

void locale_manager::set_model(Base_Model* model)
{
    os::mutex_guard lock(_lock);
    _model = model;
    // The cache is keyed by text addresses inside the old model, which could be reused for other
    // texts. Clearing it also ends the pointers translate gave out earlier.
    _converted.clear();
}

int locale_manager::get_language()
{
    os::mutex_guard lock(_lock);
    return _language;
}

const char* locale_manager::translate(const char* key)
{
    if (!key)
        return key;
    os::mutex_guard lock(_lock);
    if (!_model || _language == English)
        return key;
    const char* property = property_of(_language);
    if (!property)
        return key;
    Element* e = _model->GetChildWithName(_model->GetRootElement(), key);
    if (!e)
        return key;
    char* text = nullptr;
    bool found = e->GetStringProperty(property, &text) && text;
    e->Release();
    if (!found)
        return key;
    // Model files are UTF-8; the display takes single bytes.
    auto it = _converted.find(text);
    if (it == _converted.end()) {
        std::string single(strlen(text) + 1, '\0');
        size_t n = remote_text::utf8_to_single_byte(text, &single[0], single.size());
        single.resize(n);
        it = _converted.emplace(text, std::move(single)).first;
    }
    // An unordered_map keeps its elements in place when it grows, so this pointer survives later
    // insertions.
    return it->second.c_str();
}

void locale_manager::set_language(int index)
{
    {
        os::mutex_guard lock(_lock);
        if (index == _language)
            return;
        _language = index;
    }
    // Outside the manager's lock: the handlers translate again. The event
    // source holds the global lock while it calls them.
    event_args args;
    _handlers.invoke(&args);
}
