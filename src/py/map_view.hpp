/*
 * Each map object is a handle holding a shared pointer to a lock-guarded ordered map, and every
 * read goes through the block's read() callback, so a lookup, a length or a membership test takes
 * the lock once. The keys, values and items iterators are three separate classes, built on first
 * use by cached_type and kept in the static type pointers. Each iterator holds its own shared
 * pointer to the block, so the map data stays alive as long as any iterator does. Python cannot
 * construct these classes, since tp_new is no_constructor; wrap is the only way to get a map
 * object.
 */
#pragma once
// Read-only Python views of the engine's insertion-ordered maps (order map, symbol map) and their
// iterators. An iterator walks the live map by position: each step takes and advances its position
// first, then returns entry p if the map still has one there. Absent keys give None, never KeyError.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <utility>

#include "src/py/args.hpp"
#include "src/py/convert.hpp"
#include "src/py/type.hpp"
#include "src/util/locked.hpp"
#include "src/util/ordered_map.hpp"

namespace kavo::py {

// Traits: Key, Value, kNames {map, keys, values, items}, key_from(PyObject*) -> Result<Key>,
// key_to(const Key&) -> Result<Ref>, value_to(const Value&) -> Result<Ref>.
template <class Traits>
class MapView {
 public:
  using Key = typename Traits::Key;
  using Value = typename Traits::Value;
  using Block = Locked<OrderedMap<Key, Value, typename Traits::Hash>>;

  // The map class is built on the first call; if that fails, the error comes back before any
  // object is allocated.
  static Result<Ref> wrap(std::shared_ptr<Block> block) {
    KV_ASSIGN_OR_RETURN(PyTypeObject * type, cached_type(map_type_, &map_spec_));
    return make_handle(type, std::move(block));
  }

 private:
  // Chooses which of the three iterator classes an iterator belongs to, and which conversion
  // next_entry applies to each entry.
  enum class Part { Keys, Values, Items };

  // Freed through handle_dealloc<IteratorObject>, which runs the destructors of both shared
  // pointers before the memory is given back.
  struct IteratorObject {
    PyObject_HEAD
    std::shared_ptr<Block> map;
    std::shared_ptr<std::atomic<size_t>> position;
  };

  static const std::shared_ptr<Block>& map_of(PyObject* self) { return block_of<Block>(self); }

  // The key is converted before the lock is taken, so a key of the wrong type fails through
  // arg("key", ...). The value is copied out inside read(), so value_to runs only after read() has
  // returned.
  static Result<Ref> lookup(PyObject* self, PyObject* key) {
    KV_ASSIGN_OR_RETURN(Key k, arg("key", Traits::key_from(key)));
    std::optional<Value> found = map_of(self)->read([&](const auto& m) -> std::optional<Value> {
      const Value* v = m.find(k);
      if (v == nullptr) return std::nullopt;
      return *v;
    });
    if (!found) return none();
    return Traits::value_to(*found);
  }

  static PyObject* subscript(PyObject* self, PyObject* key) noexcept {
    return guarded([&] { return lookup(self, key); });
  }

  // Gives 1 or 0 to the in operator, or -1 with the Python exception set when the key cannot be
  // converted.
  static int contains(PyObject* self, PyObject* key) noexcept {
    return guarded_as<int>(-1, [&]() -> Result<int> {
      KV_ASSIGN_OR_RETURN(Key k, arg("key", Traits::key_from(key)));
      return map_of(self)->read([&](const auto& m) { return m.contains(k); }) ? 1 : 0;
    });
  }

  // Serves both the mapping and the sequence length slots; -1 tells Python that an error is set.
  static Py_ssize_t length(PyObject* self) noexcept {
    return guarded_as<Py_ssize_t>(-1, [&]() -> Result<Py_ssize_t> {
      return static_cast<Py_ssize_t>(map_of(self)->read([](const auto& m) { return m.size(); }));
    });
  }

  // For each P, the chained conditionals pick the static type pointer and its spec, so each
  // iterator class is created at most once. The position counter is allocated before make_object,
  // so the noexcept initialiser only copies and moves pointers.
  template <Part P>
  static Result<Ref> make_iterator(PyObject* self) {
    PyTypeObject*& slot = P == Part::Keys ? keys_type_ : P == Part::Values ? values_type_ : items_type_;
    PyType_Spec* spec = P == Part::Keys ? &keys_spec_ : P == Part::Values ? &values_spec_ : &items_spec_;
    KV_ASSIGN_OR_RETURN(PyTypeObject * type, cached_type(slot, spec));
    auto position = std::make_shared<std::atomic<size_t>>(0);
    return make_object<IteratorObject>(type, [&](IteratorObject* o) noexcept {
      new (&o->map) std::shared_ptr<Block>(map_of(self));
      new (&o->position) std::shared_ptr<std::atomic<size_t>>(std::move(position));
    });
  }

  // Iterating the map itself is the same as iterating keys().
  static PyObject* iter(PyObject* self) noexcept {
    return guarded([&] { return make_iterator<Part::Keys>(self); });
  }

  // An iterator returns itself from iter(), as the iterator protocol requires.
  static PyObject* iter_self(PyObject* self) noexcept { return Py_NewRef(self); }

  // A null Ref ends the iteration (tp_iternext returning null with no error set is StopIteration).
  template <Part P>
  static Result<Ref> next_entry(PyObject* self) {
    auto* it = reinterpret_cast<IteratorObject*>(self);
    // Example: on a 3-entry map the calls take positions 0, 1 and 2, then 3, which is past the end
    // and ends the iteration; the counter is left at 4.
    size_t position = it->position->fetch_add(1);
    // The size check and the entry fetch are two separate read() calls, each taking the lock, so
    // the second call checks the size again.
    if (position >= it->map->read([](const auto& m) { return m.size(); })) return Ref();
    std::optional<std::pair<Key, Value>> entry =
        it->map->read([&](const auto& m) -> std::optional<std::pair<Key, Value>> {
          if (position >= m.size()) return std::nullopt;  // shrank in between
          return m.at(position);
        });
    // A null Ref goes through guarded to Python as null with no error set.
    if (!entry) return Ref();
    if constexpr (P == Part::Keys) {
      return Traits::key_to(entry->first);
    } else if constexpr (P == Part::Values) {
      return Traits::value_to(entry->second);
    } else {
      // A failed key or value conversion returns before any tuple is built. PyTuple_Pack takes its
      // own references, so key and value are released when they go out of scope.
      KV_ASSIGN_OR_RETURN(Ref key, Traits::key_to(entry->first));
      KV_ASSIGN_OR_RETURN(Ref value, Traits::value_to(entry->second));
      Ref pair = Ref::steal(PyTuple_Pack(2, key.get(), value.get()));
      if (!pair) return python_failure();
      return pair;
    }
  }

  template <Part P>
  static PyObject* next(PyObject* self) noexcept {
    return guarded([&] { return next_entry<P>(self); });
  }

  static void iterator_dealloc(PyObject* self) { handle_dealloc<IteratorObject>(self); }

  // These are methods that return a fresh iterator, not view objects, so each call starts at
  // position 0.
  inline static PyMethodDef map_methods_[] = {
      method<&make_iterator<Part::Keys>>("keys", "keys($self)\n--\n\n"),
      method<&make_iterator<Part::Values>>("values", "values($self)\n--\n\n"),
      method<&make_iterator<Part::Items>>("items", "items($self)\n--\n\n"),
      kMethodsEnd,
  };
  // The length function is registered for both the mapping and the sequence protocols.
  inline static PyType_Slot map_slots_[] = {
      {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&handle_dealloc<HandleObject<Block>>)},
      {Py_mp_subscript, reinterpret_cast<void*>(&subscript)},
      {Py_mp_length, reinterpret_cast<void*>(&length)},
      {Py_sq_length, reinterpret_cast<void*>(&length)},
      {Py_sq_contains, reinterpret_cast<void*>(&contains)},
      {Py_tp_iter, reinterpret_cast<void*>(&iter)},
      {Py_tp_methods, map_methods_},
      {0, nullptr},
  };
  // One slot table per Part, instantiated for the three iterator specs below.
  template <Part P>
  inline static PyType_Slot iterator_slots_[] = {
      {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&iterator_dealloc)},
      {Py_tp_iter, reinterpret_cast<void*>(&iter_self)},
      {Py_tp_iternext, reinterpret_cast<void*>(&next<P>)},
      {0, nullptr},
  };
  // kNames gives the class names in the order map, keys, values, items. Each spec reaches
  // PyType_FromSpec through cached_type on first use.
  inline static PyType_Spec map_spec_ = {Traits::kNames[0], sizeof(HandleObject<Block>), 0, kClassFlags,
                                         map_slots_};
  inline static PyType_Spec keys_spec_ = {Traits::kNames[1], sizeof(IteratorObject), 0, kClassFlags,
                                          iterator_slots_<Part::Keys>};
  inline static PyType_Spec values_spec_ = {Traits::kNames[2], sizeof(IteratorObject), 0, kClassFlags,
                                            iterator_slots_<Part::Values>};
  inline static PyType_Spec items_spec_ = {Traits::kNames[3], sizeof(IteratorObject), 0, kClassFlags,
                                           iterator_slots_<Part::Items>};
  // Each stays null until cached_type first builds its class, then is kept for the life of the
  // process.
  inline static PyTypeObject* map_type_ = nullptr;
  inline static PyTypeObject* keys_type_ = nullptr;
  inline static PyTypeObject* values_type_ = nullptr;
  inline static PyTypeObject* items_type_ = nullptr;
};

}  // namespace kavo::py
