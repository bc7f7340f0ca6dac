/*
 * Keeps drawn positions in a vector and finds them by linear search.
 */
#include "project/server/played_list.h"

#include <stddef.h>

// A capacity of -3 becomes 0, so the list is full at once and Add returns false.
PlayedList::PlayedList(int capacity)
    : _capacity(capacity > 0 ? capacity : 0)
{
    _items.reserve(static_cast<size_t>(_capacity));
}

bool PlayedList::Add(int position)
{
    if (IsFull())
        return false;
    _items.push_back(position);
    return true;
}

bool PlayedList::Contains(int position) const
{
    for (int p : _items)
        if (CheckInt(&p, &position))
            return true;
    return false;
}

bool PlayedList::CheckInt(void* a, void* b)
{
    return *static_cast<int*>(a) == *static_cast<int*>(b);
}
