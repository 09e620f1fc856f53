#pragma once

#include <cstddef>
#include <vector>

namespace Libfsm
{

// The pending events of a state machine, first in first out. Its storage is reserved once and
// reused: posting and consuming events never allocate while fewer than `reserved` are pending.
template <typename E> class EventQueue
{
  public:
    static constexpr std::size_t reserved = 64;

    EventQueue() { events.reserve(reserved); }

    bool empty() const { return head == events.size(); }
    std::size_t size() const { return events.size() - head; }
    const E &front() const { return events[head]; }
    const E &back() const { return events.back(); }
    typename std::vector<E>::const_iterator begin() const { return events.begin() + head; }
    typename std::vector<E>::const_iterator end() const { return events.end(); }

    void push_back(E event) { events.push_back(event); }
    void pop_front()
    {
        if (++head == events.size())
            clear();
    }
    void clear()
    {
        events.clear();
        head = 0;
    }

  private:
    std::vector<E> events;
    std::size_t head = 0;
};

} // namespace Libfsm
