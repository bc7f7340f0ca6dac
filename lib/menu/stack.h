#pragma once
// A bounded stack whose bottom entry is always present and empty (T()), so
// that Top() of an empty stack is T(). Push refuses to grow past the
// capacity instead of writing beyond it.

template <class T, int Capacity> class stack {
public:
    static_assert(Capacity >= 2, "a stack needs its bottom entry and one more");

    stack() { _entries[0] = T(); }

    // False (and nothing stored) when the stack is full.
    bool Push(T value)
    {
        if (_top + 1 >= Capacity)
            return false;
        _entries[++_top] = value;
        return true;
    }
    // Removes the top entry; the bottom entry stays. False when only it is left.
    bool Pop()
    {
        if (_top == 0)
            return false;
        _entries[_top--] = T();
        return true;
    }
    T Top() const { return _entries[_top]; }
    // Entries above the bottom one.
    int Depth() const { return _top; }
    bool Full() const { return _top + 1 >= Capacity; }

private:
    T _entries[Capacity];
    int _top = 0;
};
