#pragma once
// Pieces of the menu controller's tests: the application model whose models
// the test sets (test::FakeAppModel), a source controller over a source model with one source per
// type (its id is the type's value), and a model built on demand whose
// elements count their probes and references, like the iPod's records.

#include "lib/menu/base_model.h"
#include "lib/menu/xml_model.h"
#include "project/server/source_controller.h"
#include "tests/lib/menu/model_test_util.h"
#include "tests/support/fake_app_model.h"
#include "tests/support/fake_storage.h"
#include "tests/support/test_util.h"

#include <memory>
#include <string.h>
#include <string>
#include <strings.h>
#include <vector>

namespace test {

// Sources 1 to 11, each with its type's value as id; none is current yet.
class Sources {
public:
    explicit Sources(const TempRoot& root)
    {
        std::string body = "<element title=\"Sources\" isroot=\"true\">";
        for (int t = 1; t <= kSourceTypeLast; ++t)
            body += "<element title=\"S" + std::to_string(t) + "\"><stringprop type=\"" + source_type_name(t)
                + "\"/><intprop id=\"" + std::to_string(t) + "\"/></element>";
        body += "</element>";
        std::string settings = WriteModel(root, "menu_settings.xml",
            Doc("menu_settings.xml",
                "<element title=\"Settings\" isroot=\"true\"><element title=\"SettingSource\">"
                "<writable_int id=\"1\" value=\"255\" name=\"SettingSourceid\"/>"
                "<writable_int id=\"2\" value=\"0\" name=\"SettingSourcetype\"/></element></element>"));
        std::string sources = WriteModel(root, "menu_sources.xml", Doc("menu_sources.xml", body));
        _settings.reset(new XMLModel(settings.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &_store));
        _sources.reset(
            new XMLModel(sources.c_str(), nullptr, nullptr, nullptr, nullptr, _settings.get(), &_store));
        _sources->LoadElements();
        _store.SetNotVirgin();
        controller.reset(new SourceController(_sources.get()));
    }
    void Switch(SourceType type) { controller->SwitchSource(static_cast<uint8_t>(type)); }

private:
    FakeStorage _store;
    std::unique_ptr<XMLModel> _settings;
    std::unique_ptr<XMLModel> _sources;

public:
    std::unique_ptr<SourceController> controller;
};

// The shape of a model built on demand: a name, an "itemtype" ("" for none),
// whether the level offers quick search, and the children.
struct Node {
    std::string name;
    std::string type;
    bool alpha = false;
    std::vector<Node> children;
};

struct ListStats {
    int live = 0; // elements alive, the root included
    int probes = 0; // children handed out
    int over_released = 0; // Release on an element nobody references
    int hole = -1; // a position of the root's level the model counts but does not hand out
};

// Every GetChild builds a new element with one reference, which keeps its
// parent alive until it is released (Element's reference counting).
class ListElement : public Element {
public:
    ListElement(ListElement* parent, const Node* node, int pos, ListStats* stats)
        : _node(node)
        , _pos(pos)
        , _stats(stats)
    {
        _parent = parent;
        _name = const_cast<char*>(node->name.c_str());
        _ReferencedCount = parent ? 1 : 0;
        _Root = parent == nullptr;
        ++_stats->live;
    }
    ~ListElement() override { --_stats->live; }

    Element* GetChild(int pos) override
    {
        if (pos < 0 || pos >= GetChildCount())
            return nullptr;
        if (!_parent && pos == _stats->hole)
            return nullptr;
        ++_stats->probes;
        ++_ChildrenCount;
        return new ListElement(this, &_node->children[pos], pos, _stats);
    }
    int GetChildCount() override { return static_cast<int>(_node->children.size()); }
    bool GetStringProperty(const char* name, char** value) override
    {
        if (strcmp(name, "itemtype") != 0 || _node->type.empty())
            return false;
        *value = const_cast<char*>(_node->type.c_str());
        return true;
    }
    bool GetBoolProperty(const char* name, bool* value) override
    {
        if (strcmp(name, "Alpha") != 0)
            return false;
        *value = _node->alpha;
        return true;
    }
    // Elements built on demand answer "child", not "childcount".
    bool GetIntProperty(const char* name, int* value) override
    {
        if (strcmp(name, "child") != 0)
            return false;
        *value = _pos;
        return true;
    }
    void Release() override
    {
        if (_ReferencedCount == 0 && !_Root)
            ++_stats->over_released;
        Element::Release();
    }

private:
    const Node* _node;
    int _pos;
    ListStats* _stats;
};

class ListModel : public Base_Model {
public:
    explicit ListModel(Node tree)
        : Base_Model(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
        , _tree(std::move(tree))
        , _root(new ListElement(nullptr, &_tree, 0, &stats))
    {
        ReplaceElementUpdatedCallBack(this, &ListModel::Selected, false);
    }
    ~ListModel() override { delete _root; }
    Element* GetRootElement() override { return _root; }

    static void Selected(void* self, Element* e)
    {
        static_cast<ListModel*>(self)->selected.push_back(e->GetName());
    }

    ListStats stats;
    std::vector<std::string> selected;

private:
    Node _tree;
    ListElement* _root;
};

} // namespace test
