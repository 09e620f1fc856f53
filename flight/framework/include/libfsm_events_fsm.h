/*
 * Runs a table-driven state machine: posted events wait in a queue until processEvents looks each
 * one up under the current state and moves to the target it finds. States are added first, since
 * the initial state and both ends of a transition must already belong to the machine; start then
 * enters the initial state. The mutex covers the queue in postEvent and nearly the whole of
 * processEvents, so another thread that posts meanwhile waits for the run to end. Building the
 * table, start and stop take no lock.
 */
#pragma once

#include "libfsm_core_state.h"
#include "libfsm_event_queue.h"
#include "libfsm_generic_state.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Libfsm
{

// An event-driven state machine. Events may be posted from any thread; they are consumed on the
// engine thread by processEvents. The machine never owns its states.
template <typename E> class EventsFsm
{
  public:
    using State = GenericState<EventsFsm<E>>;
    using Action = std::function<void()>;

    // The action may be empty; processEvents runs it between the old state's onExit and the new
    // state's onEnter.
    struct Transition {
        CoreState *target;
        Action action;
    };

    EventsFsm() = default;
    EventsFsm(const EventsFsm &) = delete;
    EventsFsm &operator=(const EventsFsm &) = delete;
    ~EventsFsm();

    void addState(State *state, int32_t id);
    void setInitialState(CoreState *state);
    void addTransition(CoreState *source, E event, CoreState *target, Action action = {});
    void start();
    void stop();
    void postEvent(E event);
    void processEvents();
    int32_t getCurrentStateId() const;

    // std::recursive_mutex is initialised statically: it never goes through the program's
    // priority-inheriting mutex set-up. Recursive so that callbacks may post while processing.
    std::recursive_mutex mutex;
    std::vector<CoreState *> states;
    std::map<CoreState *, std::map<E, Transition>> transitions;
    CoreState *initialState = nullptr;
    CoreState *currentState = nullptr;
    CoreState *previousState = nullptr;
    EventQueue<E> eventQueue;
    bool running = false;

  private:
    bool isState(const CoreState *state) const
    {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
};

// A running machine is stopped here, which calls onExit on the current state: the states must
// outlive it.
template <typename E> EventsFsm<E>::~EventsFsm()
{
    if (running)
        stop();
    std::cerr << "[Events Fsm] dstor" << std::endl;
}

template <typename E> void EventsFsm<E>::addState(State *state, int32_t id)
{
    // Ids are compared for a report only: a duplicate is still added, since transitions go by the
    // state's address.
    for (const CoreState *added : states)
        if (added->id == id)
            std::cerr << "[Events Fsm] ERROR Duplicate stateID" << std::endl;
    state->fsm = this;
    state->id = id;
    state->active = false;
    states.push_back(state);
}

template <typename E> void EventsFsm<E>::setInitialState(CoreState *state)
{
    if (!isState(state))
        throw std::runtime_error("[Events Fsm] ERROR Initial state not set since provided state "
                                 "is not part of the EventsFsm!");
    initialState = state;
    previousState = state;
}

template <typename E>
void EventsFsm<E>::addTransition(CoreState *source, E event, CoreState *target, Action action)
{
    if (!isState(source) || !isState(target))
        throw std::runtime_error("[Events Fsm] ERROR Transition not added since source or target "
                                 "is not a state of the EventsFsm!");
    // A second transition for the same source and event replaces the first. The check above keeps
    // operator[] from creating an entry for a foreign state.
    Transition &transition = transitions[source][event];
    transition.target = target;
    transition.action = std::move(action);
}

template <typename E> void EventsFsm<E>::start()
{
    if (initialState == nullptr)
        throw std::runtime_error(
            "[Events Fsm] ERROR Cannot start since initial state was not set!");
    currentState = initialState;
    currentState->active = true;
    running = true;
    currentState->onEnter();
}

// currentState and the queue are kept, so getCurrentStateId still answers after a stop.
template <typename E> void EventsFsm<E>::stop()
{
    std::cerr << "[Events Fsm] stop" << std::endl;
    if (!running)
        return;
    if (currentState != nullptr) {
        currentState->active = false;
        currentState->onExit();
    }
    running = false;
}

template <typename E> void EventsFsm<E>::postEvent(E event)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    eventQueue.push_back(event);
}

template <typename E> void EventsFsm<E>::processEvents()
{
    if (transitions.empty())
        throw std::runtime_error("[Events Fsm] ERROR Cannot process anything since the "
                                 "transition table is empty!");
    CoreState *const entryState = currentState;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    bool changed = false;
    // The queue is tested again after each event: events posted by the callbacks below are
    // consumed in this same call. An exception leaves the event being handled at the front.
    while (!eventQueue.empty()) {
        // Before start, currentState is null and matches no source, so events are reported and
        // dropped. A state with transitions but none for this event drops it silently.
        auto from = transitions.find(currentState);
        if (from == transitions.end()) {
            std::cerr << "No transition from current state!" << std::endl;
        } else {
            auto entry = from->second.find(eventQueue.front());
            if (entry != from->second.end()) {
                const Transition &transition = entry->second;
                currentState->active = false;
                currentState->onExit();
                // Changed before the action runs: the action sees the target as current, though
                // its active flag is not set yet.
                currentState = transition.target;
                if (transition.action)
                    transition.action();
                currentState->active = true;
                currentState->onEnter();
                changed = true;
            }
        }
        // Popped only now, so events posted by the callbacks line up behind the one being handled.
        eventQueue.pop_front();
    }
    // previousState is the state at the start of the call: going from A to B to C in one call
    // leaves A, not B.
    if (changed)
        previousState = entryState;
}

template <typename E> int32_t EventsFsm<E>::getCurrentStateId() const
{
    if (currentState == nullptr)
        throw std::runtime_error(
            "[Events Fsm] ERROR Current state id asked before starting the EventsFsm!");
    return currentState->id;
}

} // namespace Libfsm
