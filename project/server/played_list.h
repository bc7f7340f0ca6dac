#pragma once
// Memory of the random order of one folder: the positions already drawn.
// Fixed capacity; a full list takes no more.

#include <vector>

class PlayedList {
public:
    explicit PlayedList(int capacity);

    // True when stored; false when the list is full.
    bool Add(int position);
    bool Contains(int position) const;
    bool IsFull() const { return static_cast<int>(_items.size()) >= _capacity; }
    int Count() const { return static_cast<int>(_items.size()); }
    int Capacity() const { return _capacity; }

    // True when the two ints pointed to are equal.
    static bool CheckInt(void* a, void* b);

private:
    int _capacity;
    std::vector<int> _items;
};
