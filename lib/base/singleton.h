#pragma once
// Process-wide single instances, created on first use and destroyed at normal
// process exit. The first call may come from any thread: creation is guarded.

#include <mutex>
#include <stdlib.h>

template <class T> class singleton {
public:
    static T* instance()
    {
        std::call_once(_once, [] {
            _inst = new T();
            _isinit = true;
            atexit(destroy);
        });
        return _inst;
    }

    static bool is_initialised() { return _isinit; }

    // Runs once, at normal process exit; nothing uses the singleton afterwards.
    static void destroy()
    {
        _isinit = false;
        T* inst = _inst;
        _inst = nullptr;
        delete inst;
    }

private:
    static T* _inst;
    static bool _isinit;
    static std::once_flag _once;
};

template <class T> T* singleton<T>::_inst = nullptr;
template <class T> bool singleton<T>::_isinit = false;
template <class T> std::once_flag singleton<T>::_once;
