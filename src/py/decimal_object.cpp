// Decimal to Python. Going through text costs more than anything else a getter does (the text, a str
// object, a call of the class, parsing), and the two exact routes that the decimal module offers
// (a digit tuple, an int scaled by scaleb) are slower still, as they parse text inside or build two
// objects. So the coefficient, exponent and sign go straight into a new object of the C decimal type,
// whose layout is checked once, at first use, against objects that the type itself made from text;
// any difference, or a decimal module that is not the C one, keeps the text route.
//
// Reads of record fields also keep the objects they made, one per slot by decimal (same sign,
// coefficient and scale: Decimal("2.5") and Decimal("2.50") are different objects). A kept object
// that nothing but the cache holds any more is handed out again for an identical decimal: nobody can
// tell it from a new one, so every read still gives a new object as far as Python can see, and a
// price or balance read again and again between changes, and dropped after each use, is built once.
#include "src/py/decimal_object.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include "src/py/convert.hpp"
#include "src/py/error.hpp"

namespace kavo::py {
namespace {

// The C decimal type's instance on a 64-bit build: the object header, a cached hash, libmpdec's number
// (flags, exponent, digit count, words in use, words allocated, the words) and four words held inside
// the object. The coefficient is stored in words of 19 decimal digits, least significant first.
struct MpdNumber {
  uint8_t flags;
  int64_t exp;
  int64_t digits;
  int64_t len;
  int64_t alloc;
  uint64_t* data;
};
struct DecimalInstance {
  PyObject_HEAD
  Py_hash_t hash;
  MpdNumber number;
  uint64_t words[4];
};
constexpr uint8_t kNegative = 1;
constexpr uint8_t kStaticNumber = 16;  // the number lives inside the object
constexpr uint8_t kStaticWords = 32;   // and so do its words
constexpr uint64_t kWordBase = 10'000'000'000'000'000'000ULL;

constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> out{};
  uint64_t p = 1;
  for (auto& v : out) {
    v = p;
    p *= 10;
  }
  return out;
}();

int64_t digit_count(uint64_t word) {
  if (word == 0) return 1;
  const auto guess = static_cast<size_t>((std::bit_width(word) * 1233) >> 12);  // log10 from log2
  return static_cast<int64_t>(guess) + (word >= kPowersOfTen[guess] ? 1 : 0);
}

// What an object of `value` holds in its number (the words pointer aside).
struct Layout {
  uint8_t flags;
  int64_t exp;
  int64_t digits;
  int64_t len;
  uint64_t low;
  uint64_t high;
};

Layout layout_of(const Decimal& value) {
  const u128 mantissa = value.mantissa();
  uint64_t low = static_cast<uint64_t>(mantissa);
  uint64_t high = 0;
  if ((mantissa >> 64) != 0 || low >= kWordBase) {  // two words; a 96-bit coefficient never needs three
    high = static_cast<uint64_t>(mantissa / kWordBase);
    low = static_cast<uint64_t>(mantissa - u128(high) * kWordBase);
  }
  return Layout{static_cast<uint8_t>(kStaticNumber | kStaticWords | (value.negative() ? kNegative : 0)),
                -static_cast<int64_t>(value.scale()), high != 0 ? 19 + digit_count(high) : digit_count(low),
                high != 0 ? 2 : 1, low, high};
}

struct DecimalClass {
  PyObject* type = nullptr;  // decimal.Decimal, kept for the process
  bool direct = false;
};

PyObject* write_directly(PyTypeObject* type, const Decimal& value) {
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  auto* instance = reinterpret_cast<DecimalInstance*>(object);
  const Layout layout = layout_of(value);
  instance->hash = -1;
  instance->words[0] = layout.low;
  instance->words[1] = layout.high;
  instance->words[2] = 0;
  instance->words[3] = 0;
  instance->number = MpdNumber{layout.flags, layout.exp, layout.digits, layout.len, 4, instance->words};
  return object;
}

Result<Ref> through_text(PyObject* type, const Decimal& value) {
  std::string text = value.to_string();
  Ref arg = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!arg) return fetch_error();
  Ref out = Ref::steal(PyObject_CallOneArg(type, arg.get()));
  if (!out) return fetch_error();
  return out;
}

Result<bool> same_text(PyObject* a, PyObject* b) {
  Ref ta = Ref::steal(PyObject_Str(a));
  if (!ta) return fetch_error();
  Ref tb = Ref::steal(PyObject_Str(b));
  if (!tb) return fetch_error();
  const int equal = PyObject_RichCompareBool(ta.get(), tb.get(), Py_EQ);
  if (equal < 0) return fetch_error();
  return equal == 1;
}

// Whether objects of `type` are laid out as DecimalInstance: every sample made by the type from text
// must hold exactly what write_directly would write, and the object written directly must read back
// as the same text.
Result<bool> layout_matches(PyObject* type_object) {
  if (!PyType_Check(type_object)) return false;
  auto* type = reinterpret_cast<PyTypeObject*>(type_object);
  if (type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(DecimalInstance)) || type->tp_itemsize != 0 ||
      PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC) || type->tp_alloc == nullptr) {
    return false;
  }
  static constexpr const char* kSamples[] = {
      "0", "-0", "0.000", "1", "2.50", "-65432.1", "0.0000000000000000000000000001",
      "9999999999999999999", "10000000000000000000", "-1234567890123456789.0123456789",
      "79228162514264337593543950335", "-7.9228162514264337593543950335",
  };
  for (const char* sample : kSamples) {
    KV_ASSIGN_OR_RETURN(const Decimal value, parse_decimal(sample));
    KV_ASSIGN_OR_RETURN(Ref made, through_text(type_object, value));
    if (Py_TYPE(made.get()) != type) return false;
    const auto* seen = reinterpret_cast<const DecimalInstance*>(made.get());
    const Layout want = layout_of(value);
    const MpdNumber& n = seen->number;
    if (n.flags != want.flags || n.exp != want.exp || n.digits != want.digits || n.len != want.len ||
        n.alloc != 4 || n.data != seen->words || seen->words[0] != want.low ||
        (want.len == 2 && seen->words[1] != want.high)) {
      return false;
    }
    Ref direct = Ref::steal(write_directly(type, value));
    if (!direct) return fetch_error();
    KV_ASSIGN_OR_RETURN(const bool same, same_text(direct.get(), made.get()));
    if (!same) return false;
  }
  return true;
}

Result<const DecimalClass*> decimal_class() {
  // Looked up and checked once per process: the decimal module lives as long as the interpreter.
  static DecimalClass found;
  if (found.type != nullptr) return &found;
  Ref module = Ref::steal(PyImport_ImportModule("decimal"));
  if (!module) return fetch_error();
  Ref type = Ref::steal(PyObject_GetAttrString(module.get(), "Decimal"));
  if (!type) return fetch_error();
  KV_ASSIGN_OR_RETURN(const bool direct, layout_matches(type.get()));
  found.direct = direct;
  found.type = type.release();
  return &found;
}

// Recently made objects by their decimal, one per slot; guarded by the interpreter lock, which every
// caller holds, and nothing in here runs Python code (a decimal's deallocation does not). The cache
// keeps its objects for the life of the process.
struct CacheSlot {
  Decimal key;
  PyObject* object = nullptr;
};
constexpr unsigned kCacheBits = 9;
std::array<CacheSlot, size_t{1} << kCacheBits> g_cache{};

CacheSlot& slot_for(const Decimal& value) {
  const u128 mantissa = value.mantissa();
  uint64_t h = static_cast<uint64_t>(mantissa) * 0x9E3779B97F4A7C15ULL;
  h ^= (static_cast<uint64_t>(mantissa >> 64) + (uint64_t{value.scale()} << 33) +
        (value.negative() ? uint64_t{1} << 40 : 0)) * 0xC2B2AE3D27D4EB4FULL;
  return g_cache[h >> (64 - kCacheBits)];
}

}  // namespace

Result<Ref> decimal_through_text(const Decimal& value) {
  KV_ASSIGN_OR_RETURN(const DecimalClass* cls, decimal_class());
  return through_text(cls->type, value);
}

Result<bool> decimals_written_directly() {
  KV_ASSIGN_OR_RETURN(const DecimalClass* cls, decimal_class());
  return cls->direct;
}

Result<Ref> from_decimal(const Decimal& value) {
  KV_ASSIGN_OR_RETURN(const DecimalClass* cls, decimal_class());
  if (!cls->direct) return through_text(cls->type, value);
  Ref made = Ref::steal(write_directly(reinterpret_cast<PyTypeObject*>(cls->type), value));
  if (!made) return fetch_error();
  return made;
}

Result<Ref> from_decimal_cached(const Decimal& value) {
  CacheSlot& slot = slot_for(value);
  if (slot.object != nullptr && Py_REFCNT(slot.object) == 1 && slot.key.identical(value)) {
    return Ref::borrow(slot.object);
  }
  KV_ASSIGN_OR_RETURN(Ref made, from_decimal(value));
  PyObject* evicted = std::exchange(slot.object, Py_NewRef(made.get()));
  slot.key = value;
  Py_XDECREF(evicted);
  return made;
}

}  // namespace kavo::py
