/*
 * Passes each call on to the ak_sem functions with the one wrapped semaphore; wait turns the
 * result 1, a unit taken, into true.
 */
#include "os/sem.h"

namespace os {

semaphore::semaphore(int value)
{
    ak_sem_create(&_sem, value);
}

semaphore::~semaphore()
{
    ak_sem_free(&_sem);
}

void semaphore::post()
{
    ak_sem_post(&_sem);
}

int semaphore::get()
{
    return ak_sem_get(&_sem);
}

bool semaphore::wait(unsigned int timeout)
{
    return ak_sem_wait(&_sem, timeout) == 1;
}

bool semaphore::try_wait()
{
    return ak_sem_trywait(&_sem) == 1;
}

} // namespace os
