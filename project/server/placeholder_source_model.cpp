/*
 * Builds a root that carries the given name and passes prefs to Base_Model unchanged.
 */
#include "project/server/placeholder_source_model.h"

PlaceholderSourceModel::PlaceholderSourceModel(const char* name, Base_Model* prefs)
    : Base_Model(nullptr, nullptr, nullptr, nullptr, prefs, nullptr)
    , _root(nullptr)
    , _values(nullptr)
{
    _root.SetName(name);
    _root.SetRoot();
}
