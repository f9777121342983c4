#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class CXML;

// An allocator whose vectors grow without writing a value into each new entry: the entries are
// written once, where they are filled, by whichever thread fills them, so that the fresh memory of
// a vector of millions is first touched there and not all on the thread that sizes it.
template <class T>
class CNoInitAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = CNoInitAllocator<U>;
    };
    CNoInitAllocator() = default;
    template <class U>
    CNoInitAllocator(const CNoInitAllocator<U>&) noexcept  // NOLINT: converting, as std::allocator's
    {
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... TArgs>
    void construct(U* p, TArgs&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
    }
};

// The elements of a tree in pre-order, as the element model keeps them.
using CElementList = std::vector<CXML*, CNoInitAllocator<CXML*>>;
