#pragma once
// A singly linked list of values (usually pointers) with an iteration cursor.
// The list owns its nodes, not the data: FreeMemory and the destructor free
// the nodes only; whoever put pointers in deletes what they point to.

template <class T> struct LinkedItem {
    T Data;
    LinkedItem* Next;
};

template <class T> class LinkedList {
public:
    LinkedList() = default;
    ~LinkedList() { FreeMemory(); }
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

    int Length() const { return Size; }

    // Iteration: Reset, then GetCurrent/GoNext until AtEnd.
    void Reset() { Current = Root; }
    void GoNext()
    {
        if (Current)
            Current = Current->Next;
    }
    bool AtEnd() const { return Current == nullptr; }
    T GetCurrent() const { return Current ? Current->Data : T(); }

    // Item at index, or T() outside 0 .. Length() - 1. Consecutive indexes
    // are found from the last one, so walking the list by index stays linear.
    T operator[](int index)
    {
        LinkedItem<T>* item = ItemAt(index);
        return item ? item->Data : T();
    }

    // Adds at the front.
    void Push(T data)
    {
        Root = new LinkedItem<T> { data, Root };
        if (!Last)
            Last = Root;
        ++Size;
        Forget();
    }

    // Adds at the back.
    void PushToBack(T data)
    {
        LinkedItem<T>* item = new LinkedItem<T> { data, nullptr };
        if (Last)
            Last->Next = item;
        else
            Root = item;
        Last = item;
        ++Size;
        Forget();
    }

    // Removes the front item and returns its data (T() when empty).
    T Pop()
    {
        if (!Root)
            return T();
        return Unlink(nullptr, Root);
    }

    // Removes the item at index and returns its data (T() outside the list).
    T Remove(int index)
    {
        if (index < 0 || index >= Size)
            return T();
        LinkedItem<T>* previous = index > 0 ? ItemAt(index - 1) : nullptr;
        return Unlink(previous, previous ? previous->Next : Root);
    }

    // Frees every node; the data is not touched.
    void FreeMemory()
    {
        while (Root) {
            LinkedItem<T>* next = Root->Next;
            delete Root;
            Root = next;
        }
        Last = nullptr;
        Current = nullptr;
        Size = 0;
        Forget();
    }

private:
    LinkedItem<T>* ItemAt(int index)
    {
        if (index < 0 || index >= Size)
            return nullptr;
        int at = 0;
        LinkedItem<T>* item = Root;
        if (_cachedItem && _cachedIndex <= index) {
            at = _cachedIndex;
            item = _cachedItem;
        }
        for (; at < index; ++at)
            item = item->Next;
        _cachedIndex = index;
        _cachedItem = item;
        return item;
    }

    T Unlink(LinkedItem<T>* previous, LinkedItem<T>* item)
    {
        if (previous)
            previous->Next = item->Next;
        else
            Root = item->Next;
        if (Last == item)
            Last = previous;
        if (Current == item)
            Current = item->Next;
        T data = item->Data;
        delete item;
        --Size;
        Forget();
        return data;
    }

    void Forget()
    {
        _cachedItem = nullptr;
        _cachedIndex = 0;
    }

public:
    int Size = 0;
    LinkedItem<T>* Root = nullptr;
    LinkedItem<T>* Current = nullptr;

private:
    LinkedItem<T>* Last = nullptr;
    LinkedItem<T>* _cachedItem = nullptr;
    int _cachedIndex = 0;
};
