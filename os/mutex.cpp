/*
 * Passes each call on to the ak_mutex functions with the one wrapped mutex. The count returned by
 * unlock_all is what relock needs to restore the same recursion depth.
 */
#include "os/mutex.h"

namespace os {

mutex::mutex(const char* Name)
    : _DebugName(Name)
{
    ak_mutex_create(&_mtx);
}

mutex::~mutex()
{
    ak_mutex_free(&_mtx);
}

void mutex::lock()
{
    ak_mutex_lock(&_mtx);
}

bool mutex::try_lock()
{
    return ak_mutex_trylock(&_mtx) == 1;
}

void mutex::unlock()
{
    ak_mutex_unlock(&_mtx);
}

unsigned int mutex::unlock_all()
{
    return ak_mutex_unlock_all(&_mtx);
}

void mutex::relock(unsigned int depth)
{
    ak_mutex_relock(&_mtx, depth);
}

} // namespace os
