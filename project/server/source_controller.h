#pragma once
// The sources this unit offers, which one is current, and the announcement
// of every change. The source list is the source model's own root children,
// in file order; each has its display name (the element's name), an int
// "id" (a byte) and a string "type" (a SourceType name). The current source
// is persisted as "SettingSourceid" and "SettingSourcetype" of the element
// "SettingSource", which the source model reaches in the settings model it
// extends to.
//
// A switch tells every handler, in registration order: the old source hears
// "off" before the new one hears "on". Handlers run with the global lock
// held (event_source takes it) and look at the type to pick what concerns
// them. Not thread-safe: used under the global lock.

#include "lib/base/source_type.h"
#include "os/event.h"
#include "project/server/source.h"

#include <stdint.h>

class Base_Model;
class Element;

class source_switch_event_source
    : public event_source<source_switch_event_handler, source_switch_event_args> {
public:
    source_switch_event_source()
        : event_source(&source_switch_event_handler::handle_source_switch_event)
    {
    }
};

class SourceController {
public:
    // No source is current.
    static constexpr uint8_t kNoSource = 0xFF;

    // model: the source model, loaded. Reads the stored current source id;
    // the current type stays 0 until the first switch.
    explicit SourceController(Base_Model* model);
    SourceController(const SourceController&) = delete;
    SourceController& operator=(const SourceController&) = delete;

    uint8_t GetCurrentSourceId() const { return _current_id; }
    // The type of the source whose id is the current id; 0 when none is.
    void GetCurrentSourceType(SourceType* type);
    // The number of sources (the source model's own root children).
    uint8_t GetSourceCount();
    // The source with this id: name points into the model (not copied), type
    // its SourceType. No such source: name "" and type 0.
    void GetSourceInfo(uint8_t id, char** name, SourceType* type);
    // Makes the source with this id current (see the class comment). The
    // current source again: one "on" and nothing written. Unknown id: nothing.
    void SwitchSource(uint8_t id);
    // The type of a model's name; a text that is none of the eleven names is
    // a fatal configuration error (code 6).
    static SourceType ConvertToTypeFromString(const char* name);

    // Appends a handler; handlers are never removed.
    SourceController& operator+=(source_switch_event_handler* handler)
    {
        _on_source_switch += handler;
        return *this;
    }

private:
    // The source element with this id, with one reference for the caller; null when none.
    Element* FindSource(uint8_t id);
    SourceType TypeOf(Element* source);
    void Announce(uint8_t id, bool on, SourceType type);

    source_switch_event_source _on_source_switch;
    Base_Model* _model;
    uint8_t _current_id;
    SourceType _current_type;
    Element* _setting;
};
