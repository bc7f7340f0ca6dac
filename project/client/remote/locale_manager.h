#pragma once
// The wired remote's languages. Every fixed text of the screens is written
// in English and serves as a key into the languages model
// ("usr//hx700xmls//languages.xml"): one element per text, titled with the
// English text, with a string property per language. translate() returns
// the current language's text, or the key itself.
//
// One per program: singleton<locale_manager>::instance(). Screens register
// their locale_update_event_handler with +=; a language change calls them
// all, in registration order, under the program's global lock.

#include "lib/base/event_handlers.h"
#include "os/mutex.h"

#include <string>
#include <unordered_map>

class Base_Model;

class locale_manager {
public:
    // Language indexes of the language setting (200017).
    enum Language { English = 0, German, Dutch, Spanish, Italian, French };

    locale_manager();
    locale_manager(const locale_manager&) = delete;
    locale_manager& operator=(const locale_manager&) = delete;

    // Installs the languages model (loaded, without storage); the program's
    // start-up does so before any screen exists.
    void set_model(Base_Model* model);
    Base_Model* get_model() const { return _model; }
    int get_language();

    // The text for key in the current language, as single bytes for the
    // remote's character set. English (index 0), a missing model, a key the
    // model lacks or a language the element has no text for give key itself
    // (the very pointer). The text returned stays valid as long as the model.
    const char* translate(const char* key);

    // Changes the language and tells every registered handler; the same
    // index again does nothing. An index without a language (above 5) shows
    // English.
    void set_language(int index);

    locale_manager& operator+=(locale_update_event_handler* handler)
    {
        _handlers += handler;
        return *this;
    }

    // The property that holds a language's texts; null for English and for
    // indexes without a language.
    static const char* property_of(int index);

private:
    event_source<locale_update_event_handler, event_args> _handlers;
    os::mutex _lock;
    Base_Model* _model;
    int _language;
    // The single-byte forms of the model's texts, by the model's own text
    // pointer; they live as long as the model.
    std::unordered_map<const char*, std::string> _converted;
};
