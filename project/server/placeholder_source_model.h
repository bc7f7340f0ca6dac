#pragma once
// PLACEHOLDER: the iPod browse model and the satellite radio model are not
// built yet. Until they are, the application model holds one of these in
// their place: a model with an empty root and
// nothing of its own, whose extended model is the source's preference model,
// so that the preference items load and appear under the root like the real
// model's would. The rest of the server treats a source with such a model as
// "no device" (AppModel::IsPlaceholder).

#include "lib/menu/base_model.h"
#include "lib/menu/xml_element.h"

class PlaceholderSourceModel : public Base_Model {
public:
    // name: the root's name ("iPod", "Sirius"); prefs: the
    // preference model shown after the (empty) own children; may be null.
    PlaceholderSourceModel(const char* name, Base_Model* prefs);
    ~PlaceholderSourceModel() override = default;

    Element* GetRootElement() override { return &_root; }

    // The element that holds the source's own persistent values (the
    // satellite model keeps them in the presets model's root).
    void SetValueElement(Element* e) { _values = e; }
    Element* GetValueElement() const { return _values; }

private:
    XMLElement _root;
    Element* _values;
};
