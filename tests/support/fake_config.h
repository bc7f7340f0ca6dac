#pragma once
// Configuration parameters for tests, behind os::GetConfigParam: ints and
// bools by name, installed while the object lives. A name that is not set is
// missing, as in a configuration file without that element.
//
//   test::FakeConfig config;
//   config.set_int("NumZones", 3);
//   config.set_bool("useTDA7718", true);

#include "os/os.h"

#include <map>
#include <string>

namespace test {

class FakeConfig {
public:
    FakeConfig()
    {
        _current = this;
        os::RegisterConfigGetSet(nullptr, get);
    }
    ~FakeConfig()
    {
        os::RegisterConfigGetSet(nullptr, nullptr);
        _current = nullptr;
    }
    FakeConfig(const FakeConfig&) = delete;
    FakeConfig& operator=(const FakeConfig&) = delete;

    void set_int(const std::string& name, int value) { _ints[name] = value; }
    void set_bool(const std::string& name, bool value) { _bools[name] = value; }
    void erase(const std::string& name)
    {
        _ints.erase(name);
        _bools.erase(name);
    }

private:
    static bool get(const char* name, void* param)
    {
        if (!_current || !name || !param)
            return false;
        auto i = _current->_ints.find(name);
        if (i != _current->_ints.end()) {
            *static_cast<int*>(param) = i->second;
            return true;
        }
        auto b = _current->_bools.find(name);
        if (b != _current->_bools.end()) {
            *static_cast<bool*>(param) = b->second;
            return true;
        }
        return false;
    }

    std::map<std::string, int> _ints;
    std::map<std::string, bool> _bools;
    static inline FakeConfig* _current = nullptr;
};

} // namespace test
