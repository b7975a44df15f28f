// A value initialised on first use and kept for the process, for callers
// that no lock serialises (a free-threaded interpreter) and that must not
// block while they initialise it: a thread that waited on a lock while
// attached to the interpreter would hold up the collector's stop-the-world
// pauses, and one whose initialisation re-entered the same cell would wait
// for itself.
//
// So nobody waits. Concurrent initialisation is allowed: every caller that
// finds the cell empty initialises a value of its own; the first to store
// it wins, and every other gives its value back and takes the winner's. All
// callers see one value, initialised once as far as anyone can tell, and a
// second thread never sees a half-initialised one: a value is stored only
// when it is whole, with release order.
//
// The same rule answers an initialisation that re-enters the cell on one
// thread (the collector can run Python code inside an allocation, and that
// code can need the value): the inner call stores first, objects of its
// value may be out by the time the outer call returns, so the outer one
// gives its value back. An outer failure then fails nothing, since a value
// is there.
#pragma once

#include <atomic>

namespace zavrik::support {

template <class T>
class publish_once {
 public:
  // The stored value, or nullptr before the first.
  T* get() const { return cell_.load(std::memory_order_acquire); }

  // The stored value; when there is none, make() makes one (nullptr for a
  // failure, which stores nothing). A made value that lost the race, or a
  // failure while another caller stored one, goes to drop() (with nullptr
  // for the failure, to clear what the failure left), and the stored value
  // is returned. nullptr only for a failure with nothing stored.
  template <class Make, class Drop>
  T* get_or_make(Make&& make, Drop&& drop) {
    T* current = get();
    if (current != nullptr) return current;
    T* made = make();
    if (made == nullptr) {
      current = get();
      if (current != nullptr) drop(nullptr);
      return current;
    }
    if (cell_.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return made;
    }
    drop(made);
    return current;
  }

 private:
  std::atomic<T*> cell_{nullptr};
};

}  // namespace zavrik::support
